// The page's one state record and the questions asked of it. Every field of
// `S` is declared here, with what it holds; the screens only change values.
// Imports nothing.

export const S = {
  cfg: {}, // the settings, from the start-up snapshot and each save
  me: null, // the signed-in user, null when signed out
  ver: '', // the program's version
  os: '', // the system the program runs on ("linux", ...)
  view: 'up', // the screen shown
  rar: null, // the RAR tool: null not yet asked, '' not found, else its path
  vols: null, // the volume list, null until asked
  form: {}, // the screens' forms by screen id, kept while the user moves around
  tasks: [], // the task snapshots of the last poll
  upd: null, // the last update check's answer
  dropTo: null, // where paths dropped on the window go, set by the screen shown
  fin: new Set(), // ids of ended tasks whose end has been handled
  ready: false, // the first task poll has answered
  fm: null, // the file manager's state, made when the screen is first shown
  fmWait: {}, // ids of uploads of the file manager whose end reloads its list
  syncT: 0, // the sync screen's refresh timer while a run is in progress
};
// A field no one declared above is a mistake: storing it throws.
Object.seal(S);

export const isActive = (t) => t.st === 'queued' || t.st === 'running' || t.st === 'paused';

// A task is queued, running or paused.
export const busy = () => S.tasks.some(isActive);

export function accs(key) {
  const list = (S.me && Array.isArray(S.me.acc)) ? S.me.acc : [];
  return list.filter((a) => !a.off && (!key || a[key]));
}

export function accLabel(a) {
  return a.em + (a.lnk ? ' (tài khoản đăng nhập Kelmora)' : '');
}
