"""The cloud's own files are written without following links: a link that
someone else planted at a name the cloud writes is replaced, never written
through, and the media copies go into a folder of this run that nobody else
could have made first."""
import contextlib
import json
import os
import shutil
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


# -- another local user ------------------------------------------------------

TRUST = os.path.join(os.path.dirname(RUN), "trust")
as_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to act as a second user (nobody)")


def other_user():
    import pwd
    return pwd.getpwnam("nobody")


def as_other_user():
    """preexec_fn: the child runs as nobody."""
    user = other_user()
    os.setgroups([])
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)


def run_as_other_user(argv, env=None):
    env = dict(env or os.environ, HOME="/nonexistent", PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(argv, env=env, preexec_fn=as_other_user, capture_output=True, text=True, timeout=60)


@pytest.fixture
def shared_home():
    """A folder every user may write to, as a shared VELORN_DEVCLOUD_HOME is;
    in the temporary folder so that the other user can reach it."""
    path = tempfile.mkdtemp(prefix="devcloud-shared-")
    os.chmod(path, 0o1777)
    yield path
    subprocess.run(["rm", "-rf", path], check=True)


def start_in(home, state=None):
    """Starts the cloud with home as its home folder (and without --state its
    default state folder there) -> (returncode or None when it came up, its
    error output, the Config.ini it wrote)."""
    env = dict(os.environ, VELORN_DEVCLOUD_HOME=home)
    argv = [sys.executable, RUN, "--port", "0"] + (["--state", str(state)] if state else [])
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready = any(line.startswith("devcloud ready ") for line in proc.stdout)
    if ready:
        proc.terminate()
    _, err = proc.communicate(timeout=30)
    ini = os.path.join(str(state) if state else os.path.join(home, "state"), "Config.ini")
    return (None if ready else proc.returncode), err, (open(ini, encoding="utf-8").read() if os.path.exists(ini) else "")


def certs_only(home):
    env = dict(os.environ, VELORN_DEVCLOUD_HOME=home)
    return subprocess.run([sys.executable, RUN, "--certs-only"], env=env, capture_output=True, text=True,
                          timeout=60)


OWN_FILES = ("ca.pem", "ca.key", "server.pem", "server.key", "sign.key")


def put_other_users_file(home, name):
    """The cloud's own file gone, and another user's in its place (a sticky
    folder lets anyone make a name that is free)."""
    if os.path.lexists(os.path.join(home, name)):
        os.unlink(os.path.join(home, name))
    made = run_as_other_user([sys.executable, "-c", "import sys; open(sys.argv[1], 'w').write('theirs')",
                              os.path.join(home, name)])
    assert made.returncode == 0, made.stderr


@as_root
@pytest.mark.parametrize("case", ["their run first"] + ["their " + n for n in OWN_FILES]
                         + ["ours, writable by others: " + n for n in ("ca.pem", "sign.key")])
def test_cloud_refuses_certificates_and_keys_it_does_not_own(shared_home, tmp_path, case):
    if case == "their run first":
        # Another user makes the CA, the server certificate and the signing
        # key before this user's first start.
        theirs = run_as_other_user([sys.executable, RUN, "--certs-only"],
                                   dict(os.environ, VELORN_DEVCLOUD_HOME=shared_home))
        assert theirs.returncode == 0, theirs.stderr
        why = "belongs to user %d" % other_user().pw_uid
    else:
        assert certs_only(shared_home).returncode == 0
        name = case.rsplit(" ", 1)[1]
        if case.startswith("their"):
            put_other_users_file(shared_home, name)
            why = "%s belongs to user %d" % (os.path.join(shared_home, name), other_user().pw_uid)
        else:
            os.chmod(os.path.join(shared_home, name), 0o666)
            why = "%s can be written by other users" % os.path.join(shared_home, name)
    code, err, ini = start_in(shared_home, tmp_path / "state")
    assert code not in (None, 0), "started with another user's files; wrote:\n" + ini
    assert why in err, err
    assert "Traceback" not in err
    assert "SignKey" not in ini


@as_root
def test_cloud_in_a_shared_home_of_its_own_files_starts(shared_home, tmp_path):
    assert certs_only(shared_home).returncode == 0
    # Another user's start there now stops instead of taking this user's.
    theirs = run_as_other_user([sys.executable, RUN, "--certs-only"],
                               dict(os.environ, VELORN_DEVCLOUD_HOME=shared_home))
    assert theirs.returncode != 0 and "belongs to user 0" in theirs.stderr, theirs.stderr
    code, err, ini = start_in(shared_home, tmp_path / "state")
    assert code is None, err
    from cryptography.hazmat.primitives import serialization
    with open(os.path.join(shared_home, "sign.key"), "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    import base64
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert "SignKey=%s\n" % base64.b64encode(raw).decode("ascii") in ini


# The owner of a folder replaces a file in it, whoever wrote the file.
REPLACE_INI = ("import os, sys; open(sys.argv[1] + '.new', 'w').write('[Login]\\nServUrl=https://127.0.0.1:1/\\n"
               "[Update]\\nSignKey=theirs\\n'); os.replace(sys.argv[1] + '.new', sys.argv[1])")


@pytest.mark.parametrize("case", [pytest.param("another user made it first", marks=as_root),
                                  "a link to a folder elsewhere", "ours, writable by others"])
def test_default_state_folder_not_its_own_is_refused(shared_home, tmp_path, case):
    state = os.path.join(shared_home, "state")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    if case == "another user made it first":
        made = run_as_other_user(["mkdir", "-m", "0755", state])
        assert made.returncode == 0, made.stderr
        why = "belongs to user %d" % other_user().pw_uid
    elif case == "a link to a folder elsewhere":
        os.symlink(str(elsewhere), state)
        why = "is a link, not opened"
    else:
        os.mkdir(state)
        os.chmod(state, 0o777)
        why = "can be written by other users"
    code, err, ini = start_in(shared_home)
    if code is None and case == "another user made it first":
        # What its owner can do with what the cloud wrote there.
        theirs = run_as_other_user([sys.executable, "-c", REPLACE_INI, os.path.join(state, "Config.ini")])
        pytest.fail("the cloud wrote Config.ini into another user's folder%s" %
                    ("; they replaced it afterwards" if theirs.returncode == 0 else ""))
    assert code not in (None, 0), "started with a state folder not its own; wrote:\n" + ini
    assert state in err and why in err, err
    assert "Traceback" not in err
    assert not os.listdir(str(elsewhere))
    if not os.path.islink(state):
        assert not os.listdir(state)


def test_default_state_folder_is_private(shared_home):
    code, err, ini = start_in(shared_home)
    assert code is None, err
    state = os.path.join(shared_home, "state")
    st = os.lstat(state)
    assert stat.S_ISDIR(st.st_mode) and st.st_uid == os.geteuid()
    assert stat.S_IMODE(st.st_mode) == 0o700
    assert "SignKey=" in ini
    if os.geteuid() == 0:
        theirs = run_as_other_user([sys.executable, "-c", REPLACE_INI, os.path.join(state, "Config.ini")])
        assert theirs.returncode != 0
        assert "SignKey=theirs" not in open(os.path.join(state, "Config.ini"), encoding="utf-8").read()
    # A later run takes its own folder again.
    code, err, _ = start_in(shared_home)
    assert code is None, err


@as_root
@pytest.mark.parametrize("planted, why", [("link", "is a link, not opened"),
                                          ("file", "belongs to user")])
def test_lock_planted_by_another_user_is_named(shared_home, victim, planted, why):
    lock = os.path.join(shared_home, ".lock")
    if planted == "link":
        made = run_as_other_user(["ln", "-s", str(victim), lock])
        assert made.returncode == 0, made.stderr
    else:
        put_other_users_file(shared_home, ".lock")
    run = certs_only(shared_home)
    assert run.returncode != 0
    assert lock in run.stderr and why in run.stderr, run.stderr
    assert victim.read_bytes() == VICTIM
    assert not [n for n in os.listdir(shared_home) if n != ".lock"]


@contextlib.contextmanager
def links_followed_in_sticky_folders():
    """fs.protected_symlinks=0: root follows another user's link in /tmp, as
    on systems without that protection."""
    knob = "/proc/sys/fs/protected_symlinks"
    with open(knob) as f:
        before = f.read().strip()
    if before != "0":
        try:
            with open(knob, "w") as f:
                f.write("0")
        except OSError:
            pytest.skip("fs.protected_symlinks cannot be set to 0 here")
    try:
        yield
    finally:
        if before != "0":
            with open(knob, "w") as f:
                f.write(before)


@as_root
@pytest.mark.skipif(not shutil.which("certutil"), reason="needs certutil (libnss3-tools)")
def test_trust_writes_nothing_at_names_another_user_can_plant(tmp_path, victim):
    # The CA already trusted on this machine, an NSS database of the test's.
    env = dict(os.environ, HOME=str(tmp_path / "home"),
               VELORN_DEVCLOUD_HOME=os.environ.get("VELORN_DEVCLOUD_HOME")
               or os.path.expanduser("~/.velorn-devcloud"))
    nobody = other_user()

    def plant():
        # In the child before it becomes the script: its pid is the script's
        # $$. The links are another user's, in the shared temporary folder.
        link = "/tmp/.devcloud-nss.%d" % os.getpid()
        if not os.path.lexists(link):
            os.symlink(str(victim), link)
            os.lchown(link, nobody.pw_uid, nobody.pw_gid)

    with links_followed_in_sticky_folders():
        for round in ("fills the database", "finds it filled"):
            proc = subprocess.Popen([TRUST], env=env, preexec_fn=plant, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            out, err = proc.communicate(timeout=120)
            link = "/tmp/.devcloud-nss.%d" % proc.pid
            if os.path.islink(link) and os.readlink(link) == str(victim):
                os.unlink(link)
            assert proc.returncode == 0, err
            assert victim.read_bytes() == VICTIM, round
            if round == "fills the database":
                assert "CA added to %s/.pki/nssdb" % env["HOME"] in out, out
            else:
                assert out == "", out
