"""How the cloud writes its files (certificates, Config.ini, the run's state,
media copies).

The cloud may run as root. A fixed temporary name ("Config.ini.tmp") or a
fixed folder in the temporary folder is one that another local user can make
first, as a link to any file, which a plain open would then overwrite. So a
file is written into a fresh file of an unpredictable name made with O_EXCL
and O_NOFOLLOW beside its target, and renamed over the target; a rename
replaces a link standing there instead of writing through it. Both happen
relative to a descriptor of the folder, so a folder that was checked once
(the run's state folder) is the one written into, whatever is renamed in its
place meanwhile. Folders of our own are made with mkdtemp (mode 0700)."""
import os
import secrets
import tempfile


def write_file(path, data, mode=0o644, dir_fd=None):
    """Writes bytes or text (UTF-8) to path, never through a link. With
    dir_fd, path is a name inside that open folder."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    if dir_fd is not None:
        _write_at(dir_fd, path, data, mode)
        return
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        _write_at(fd, os.path.basename(path), data, mode)
    finally:
        os.close(fd)


def _write_at(dir_fd, name, data, mode):
    while True:
        tmp = ".%s.%s.tmp" % (name, secrets.token_hex(6))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                         dir_fd=dir_fd)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "wb") as f:
            os.fchmod(f.fileno(), mode)
            f.write(data)
        os.replace(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        try:
            os.unlink(tmp, dir_fd=dir_fd)
        except FileNotFoundError:
            pass
        raise


def private_folder(prefix):
    """A new folder in the temporary folder that only this user can enter."""
    return tempfile.mkdtemp(prefix=prefix)
