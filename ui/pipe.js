// The transfer-animation widget; the tasks screen mounts it. Placeholder until
// the full page lands.
window.PIPE = Object.freeze({ mount() { return { feed() {} }; } });
