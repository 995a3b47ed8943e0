"""The cloud's own files are written without following links: a link that
someone else planted at a name the cloud writes is replaced, never written
through, and the media copies go into a folder of this run that nobody else
could have made first."""
import json
import os
import stat
import subprocess
import sys
import tempfile

import pytest

from conftest import RUN, Cloud, start_cloud

VICTIM = b"not the cloud's to write\n"


@pytest.fixture
def victim(tmp_path):
    path = tmp_path / "victim"
    path.write_bytes(VICTIM)
    return path


def open_to_all(folder):
    """A folder anybody may write to (as /tmp is), with the sticky bit."""
    folder.mkdir(exist_ok=True)
    os.chmod(folder, 0o1777)
    return folder


def stop(proc):
    proc.terminate()
    proc.wait(timeout=10)


def test_media_copy_not_written_through_a_planted_folder(victim):
    proc, urls = start_cloud(open_to_all(victim.parent / "state"))
    try:
        cloud = Cloud(urls)
        # The folder the cloud used to take, made first with a link in it.
        planted = os.path.join(tempfile.gettempdir(), "velorn-devcloud-media-%d" % proc.pid)
        os.makedirs(planted, exist_ok=True)
        os.symlink(str(victim), os.path.join(planted, "banner1.png"))
        try:
            status, headers, _ = cloud.request("GET", cloud.serv + "/media/scheme/file/banner1.png")
            assert status == 302
            assert victim.read_bytes() == VICTIM
            path = headers["Location"][len("file://"):]
            assert os.path.dirname(path) != planted
            folder = os.lstat(os.path.dirname(path))
            assert stat.S_ISDIR(folder.st_mode) and stat.S_IMODE(folder.st_mode) == 0o700
            assert folder.st_uid == os.getuid()
            assert not os.path.islink(path)
            # Asked again, the copy is written anew in the same place.
            status, headers, _ = cloud.request("GET", cloud.serv + "/media/scheme/file/banner1.png")
            assert status == 302 and headers["Location"] == "file://" + path
            with open(path, "rb") as f:
                assert f.read() == cloud.get(cloud.serv + "/media/banner1.png")[2]
        finally:
            os.unlink(os.path.join(planted, "banner1.png"))
            os.rmdir(planted)
    finally:
        stop(proc)
    assert not os.path.exists(os.path.dirname(path))


def test_state_files_replace_planted_links(victim):
    state = open_to_all(victim.parent / "state")
    names = ("Config.ini", "devcloud.json", "control.key")
    for name in names:
        # Both the old fixed temporary names and the files themselves.
        os.symlink(str(victim), str(state / (name + ".tmp")))
        os.symlink(str(victim), str(state / name))
    proc, urls = start_cloud(state)
    try:
        assert victim.read_bytes() == VICTIM
        for name in names:
            assert not os.path.islink(str(state / name)), name
        ini = (state / "Config.ini").read_text(encoding="utf-8")
        assert "ServUrl=%s\n" % urls["servUrl"] in ini
        assert json.loads((state / "devcloud.json").read_text(encoding="utf-8"))["servUrl"] == urls["servUrl"]
        assert stat.S_IMODE(os.stat(str(state / "control.key")).st_mode) == 0o600
        # The key file still opens the control interface.
        assert "requests" in Cloud(urls).control("requests")
        assert not [n for n in os.listdir(str(state)) if n.endswith(".tmp") and not os.path.islink(str(state / n))]
    finally:
        stop(proc)


def test_certificates_replace_planted_links(victim):
    home = open_to_all(victim.parent / "home")
    names = ("ca.key", "ca.pem", "server.key", "server.pem", "sign.key")
    for name in names:
        os.symlink(str(victim), str(home / (name + ".tmp")))
    os.symlink(str(victim), str(home / ".lock"))
    env = dict(os.environ, VELORN_DEVCLOUD_HOME=str(home))
    run = subprocess.run([sys.executable, RUN, "--certs-only"], env=env, capture_output=True, text=True, timeout=60)
    # The planted lock link is refused rather than followed, and said so.
    assert run.returncode != 0
    assert "is a link, not opened" in run.stderr
    assert victim.read_bytes() == VICTIM
    os.unlink(str(home / ".lock"))
    run = subprocess.run([sys.executable, RUN, "--certs-only"], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert victim.read_bytes() == VICTIM
    for name in names:
        st = os.lstat(str(home / name))
        assert stat.S_ISREG(st.st_mode), name
        assert stat.S_IMODE(st.st_mode) == (0o600 if name.endswith(".key") else 0o644), name
