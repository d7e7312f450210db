"""Stands in for the program under brimvale-demo in the demo test: through the
public protocols only, it signs in, lists the Drive and the albums, tries a
token the account server never issued, fetches the device page, the update
manifest and the download page, then prints what it saw as one JSON line and
exits with the code of its first argument."""

import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

SERVER = os.environ["BRIMVALE_SERVER"]
DRIVE = os.environ["BRIMVALE_DRIVE_BASE"]
PHOTOS = os.environ["BRIMVALE_PHOTOS_BASE"]


def call(url, body=None, headers=None):
    headers = dict(headers or {})
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    req = urllib.request.Request(url, data=data, headers=headers)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def api(action, session=None, **args):
    _, body = call(SERVER + "/api.php", dict(a=action, **args), {"X-KM-Brim": session} if session else None)
    return json.loads(body)


start = api("brim_start", name="probe")
poll = api("brim_poll", dc=start["dc"])
me = api("brim_me", poll.get("tok"))
token = api("orl_tok", poll.get("tok"), k=me["acc"][0]["k"], force=False)["at"]

q = urllib.parse.quote("'root' in parents and trashed=false")
listing = f"{DRIVE}/drive/v3/files?q={q}&fields=files(name)&pageSize=1000"
_, files = call(listing, headers={"Authorization": "Bearer " + token})
foreign, _ = call(listing, headers={"Authorization": "Bearer ya29.never-issued"})
_, albums = call(PHOTOS + "/v1/albums?pageSize=50", headers={"Authorization": "Bearer " + token})
device_status, device_page = call(start["url"])
# As the program asks for it: the server, the manifest's path, the time.
manifest_status, manifest = call(f"{SERVER}/brimvale-app/app.json?t={int(time.time())}")
page_status, page = call(SERVER + "/brimvale-app/")

data_home = os.environ["XDG_DATA_HOME"]
os.makedirs(os.path.join(data_home, "vn.kelmora.brimvale"))  # as the program makes its data folder

print(json.dumps({
    "server": SERVER, "drive": DRIVE, "photos": PHOTOS, "data_home": data_home,
    "cache_home": os.environ.get("XDG_CACHE_HOME"), "bus": os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
    "poll": poll.get("st"), "me": me.get("name"),
    "files": sorted(f["name"] for f in json.loads(files)["files"]),
    "foreign_token": foreign,
    "albums": [a["title"] for a in json.loads(albums).get("albums", [])],
    "device": [device_status, "Đã cho phép đăng nhập" in device_page],
    "manifest": [manifest_status, json.loads(manifest) if manifest_status == 200 else manifest],
    "download_page": [page_status, "Trang tải Brimvale" in page],
    "gsettings": os.environ.get("GSETTINGS_BACKEND"),
}, ensure_ascii=False))
sys.exit(int(sys.argv[1]))
