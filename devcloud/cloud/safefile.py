"""How the cloud writes its files (certificates, Config.ini, the run's state,
media copies).

The cloud may run as root. A fixed temporary name ("Config.ini.tmp") or a
fixed folder in the temporary folder is one that another local user can make
first, as a link to any file, which a plain open would then overwrite. So a
file is written into a fresh file of an unpredictable name made with O_EXCL
(mkstemp) beside its target, and renamed over the target; a rename replaces
a link standing there instead of writing through it. Folders of our own are
made with mkdtemp (mode 0700)."""
import os
import tempfile


def write_file(path, data, mode=0o644):
    """Writes bytes or text (UTF-8) to path, never through a link."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), mode)
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def private_folder(prefix):
    """A new folder in the temporary folder that only this user can enter."""
    return tempfile.mkdtemp(prefix=prefix)
