"""What every family's converter shares: reading a publisher's downloaded data (safetensors,
JSON) without running anything from it, writing one model folder (model.pt, then its
manifest.json), and placing a whole set into its folder or nothing at all.

Only data is read from a download: a safetensors file is an 8-byte little-endian header length,
a JSON header naming each tensor's type, shape and byte range, and the raw little-endian bytes.
No pickle is ever opened.
"""

import ctypes
import errno
import hashlib
import json
import os
import secrets
import shutil
import stat
import struct
import sys
from pathlib import Path

# torch is imported where a family needs it: the language model's converter runs in the
# engine's Python, which has none.

# The note a converted set keeps of what the converter placed in it, so that a later conversion
# replaces only those entries, and only while they are as it left them.
CONVERTED_NOTE = ".murmeltide-converted.json"

# Each element type a safetensors header names: its size in bytes and torch's name for it.
SAFETENSORS_TYPES = {
    "F64": (8, "float64"), "F32": (4, "float32"), "F16": (2, "float16"),
    "BF16": (2, "bfloat16"), "I64": (8, "int64"), "I32": (4, "int32"), "I16": (2, "int16"),
    "I8": (1, "int8"), "U8": (1, "uint8"), "BOOL": (1, "bool"),
}


class ConversionError(Exception):
    """A failure the user can act on; its text is one plain sentence naming the file."""


def progress_printer(stream=None):
    """The progress lines the tool and the application read: `progress <fraction> <what>`."""
    out = stream or sys.stdout
    last = [None, -1.0]

    def report(fraction, what):
        fraction = min(1.0, max(0.0, float(fraction)))
        # A line per step or per hundredth: a reader wants motion, not a line per tensor.
        if what == last[0] and fraction < 1.0 and fraction - last[1] < 0.01:
            return
        last[0], last[1] = what, fraction
        out.write(f"progress {fraction:.3f} {what}\n")
        out.flush()

    return report


def checkpoint_file(checkpoint_dir, name):
    """A file of the checkpoint, read only. A link is followed for reading (hub caches keep
    their files as links to blobs); what it names must be a regular file."""
    path = Path(checkpoint_dir) / name
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise ConversionError(f"The checkpoint folder {checkpoint_dir} has no {name}.") from None
    except OSError as error:
        raise ConversionError(f"Cannot read {path}: {error.strerror}.") from None
    if not stat.S_ISREG(mode):
        raise ConversionError(f"{path} is not a regular file.")
    return path


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
    except OSError as error:
        raise ConversionError(f"Cannot read {path}: {error.strerror}.") from None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ConversionError(f"{path} is not valid JSON ({error}).") from None
    except RecursionError:
        raise ConversionError(f"{path} nests its JSON deeper than any checkpoint's.") from None
    if not isinstance(value, dict):
        raise ConversionError(f"{path} does not hold a JSON object.")
    return value


def read_safetensors(path, progress=None):
    """All tensors of a safetensors file by name. Every header entry is checked against the
    file's real size before a byte is read, so a damaged or truncated download is named, not
    half-read; a name given twice, or a weight that is not a finite number, is refused: a set
    made of it would load and then hear nothing, or everything."""
    import torch

    path = Path(path)
    try:
        with open(path, "rb") as f:
            data_start, entries = safetensors_entries(f, path)
            total = sum(end - begin for _, _, _, begin, end in entries) or 1
            tensors, done = {}, 0
            for name, kind, shape, begin, end in entries:
                dtype = getattr(torch, SAFETENSORS_TYPES[kind][1])
                f.seek(data_start + begin)
                buffer = bytearray(end - begin)
                if f.readinto(buffer) != len(buffer):
                    raise ConversionError(f"{path} ends inside the tensor {name}.")
                if buffer:
                    tensor = torch.frombuffer(buffer, dtype=dtype)
                else:
                    tensor = torch.empty(0, dtype=dtype)
                if sys.byteorder != "little" and tensor.element_size() > 1:
                    tensor = tensor.byteswap()  # pragma: no cover (no big-endian machines here)
                if tensor.is_floating_point() and not bool(torch.isfinite(tensor).all()):
                    raise ConversionError(f"{path}: the tensor {name} holds values that are "
                                          "not finite numbers (NaN or infinity).")
                tensors[name] = tensor.reshape(shape)
                done += end - begin
                if progress is not None:
                    progress(done / total, name)
            return tensors
    except OSError as error:
        raise ConversionError(f"Cannot read {path}: {error.strerror}.") from None


def safetensors_entries(f, path):
    """The header of the safetensors file open as `f`: where its data starts, and each tensor
    as (name, element type, shape, first byte, end byte) in file order, every one checked
    against the file's real size before anything is read."""
    size = os.fstat(f.fileno()).st_size
    if size < 8:
        raise ConversionError(f"{path} is too short to be a safetensors file.")
    f.seek(0)
    (header_length,) = struct.unpack("<Q", f.read(8))
    if header_length > size - 8 or header_length > 100_000_000:
        raise ConversionError(f"{path} has a header length beyond the file's size.")
    try:
        header = json.loads(f.read(header_length).decode("utf-8"),
                            object_pairs_hook=_unique_keys)
    except (UnicodeDecodeError, json.JSONDecodeError):
        raise ConversionError(f"{path} has a header that is not JSON.") from None
    except _DuplicateKey as twice:
        raise ConversionError(f"{path} names {twice.key} twice in its header, so "
                              "which of the two is meant cannot be told.") from None
    except RecursionError:
        raise ConversionError(f"{path} has a header nested deeper than any "
                              "safetensors file's.") from None
    if not isinstance(header, dict):
        raise ConversionError(f"{path} has a header that is not a JSON object.")
    data_start = 8 + header_length
    return data_start, _checked_entries(path, header, size - data_start)


class _DuplicateKey(Exception):
    def __init__(self, key):
        super().__init__(key)
        self.key = key


def _unique_keys(pairs):
    # json keeps the last of two equal keys without a word; a header that names a tensor twice
    # describes two tensors, and either could be the one its publisher meant.
    value = {}
    for key, item in pairs:
        if key in value:
            raise _DuplicateKey(key)
        value[key] = item
    return value


def _checked_entries(path, header, data_size):
    entries = []
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        try:
            kind = entry["dtype"]
            element_size = SAFETENSORS_TYPES[kind][0]
            shape = [int(d) for d in entry["shape"]]
            begin, end = (int(o) for o in entry["data_offsets"])
        except (KeyError, TypeError, ValueError):
            raise ConversionError(f"{path}: the header entry of {name} is malformed.") from None
        if any(d < 0 for d in shape) or not 0 <= begin <= end <= data_size:
            raise ConversionError(f"{path}: the tensor {name} lies outside the file.")
        count = 1
        for d in shape:
            count *= d
        if count * element_size != end - begin:
            raise ConversionError(f"{path}: the tensor {name} has {end - begin} bytes, "
                                  f"not what its shape {shape} needs.")
        entries.append((name, kind, shape, begin, end))
    entries.sort(key=lambda e: e[3])
    for previous, following in zip(entries, entries[1:]):
        if following[3] < previous[4]:
            raise ConversionError(f"{path}: the tensors {previous[0]} and {following[0]} "
                                  "overlap.")
    return entries


def feature(name, data_type, shape):
    """One input or output of a manifest; -1 marks a free dimension."""
    return {"name": name, "dataType": data_type, "shape": list(shape)}


def write_model(folder, name, module, inputs, outputs, metadata=None):
    """One `<name>` model folder inside `folder`: the TorchScript module first, its manifest
    last, since the manifest is what marks the folder as a whole model."""
    model = Path(folder) / name
    model.mkdir()
    release_freed_memory()
    module_path = model / "model.pt"
    with WholeFile(module_path) as f:
        save_streamed(module, f, module_path)
    manifest = {"method": "forward", "inputs": inputs, "outputs": outputs, "states": []}
    if metadata:
        manifest["creatorDefinedMetadata"] = {k: str(v) for k, v in metadata.items()}
    write_json(model / "manifest.json", manifest)
    return model


def release_freed_memory():
    """Hands the memory freed since the weights were read back to the system: the checkpoint's
    buffers, once copied into the modules, are freed in blocks of a few megabytes, which the C
    allocator would otherwise keep for later requests (2.4 GB held while a 2.4 GB encoder is
    written)."""
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass  # a C library without it keeps them


# The free space under which a failed save is taken for a full disk.
FULL_DISK_BYTES = 4 << 20


def save_streamed(module, file, path):
    """Saves the TorchScript `module` into the open binary `file` (on its way to `path`) as it
    serializes.

    torch.jit.save into a Python file builds the whole archive in memory first and copies it
    twice on its way out (7 GB on top of a 2.4 GB encoder's weights), and torch's own file writer,
    which streams, aborts the whole process when the disk is full (its clean-up throws while the
    failure unwinds). So the writer streams in a child process that shares the module's memory
    (forked: nothing is copied until written), into this very file (through /proc/self/fd, not
    its name); a child that fails leaves the file to be discarded, and a disk left without room
    is said as the OSError a full disk gives."""
    file.flush()
    pid = os.fork()
    if pid == 0:  # the child leaves through os._exit alone
        code = 1
        try:
            quiet = os.open(os.devnull, os.O_WRONLY)
            os.dup2(quiet, 1)
            os.dup2(quiet, 2)
            module.save(f"/proc/self/fd/{file.fileno()}")
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) == 0:
        align_large_records(file)
        return
    room = os.fstatvfs(file.fileno())
    if room.f_bavail * room.f_frsize < FULL_DISK_BYTES:
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), str(path))
    raise ConversionError(f"The model {path} could not be written.")


# A record this large starts on a page of the file, so that the library maps it where it would
# otherwise copy it (a 690 MB encoder: 0.02-0.06 s where reading took 0.3 s on one core); the
# others keep the 64-byte alignment torch writes them with.
PAGE_ALIGNED_FROM = 64 << 10
PAGE_ALIGNMENT = 4096
RECORD_ALIGNMENT = 64
_LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
_LOCAL_SIGNATURE = 0x04034B50
_CENTRAL_SIGNATURE = 0x02014B50
_END_SIGNATURE = 0x06054B50
_ZIP64_END_SIGNATURE = 0x06064B50
_ZIP64_LOCATOR_SIGNATURE = 0x07064B50
_PADDING_FIELD = 0x4246  # "FB", the extra field torch pads its records with
_COPY_BLOCK = 8 << 20


def align_large_records(file):
    """Moves the records of the TorchScript archive in the open binary `file` (read and written
    in place, the whole file an archive torch wrote) so that every record of PAGE_ALIGNED_FROM
    bytes or more starts on a page of the file, by a padding field added to its local header.
    Nothing else changes: the names, the order, the data, its descriptors and the checksums stay
    as torch wrote them, and torch reads the archive as before. An archive this does not know
    (one of zip64's records past 4 GiB, a comment, entries it cannot follow) is left as it is:
    it loads the same, read rather than mapped.

    The padding of every record only grows, so each moves towards the end of the file and is
    moved, the last first, before anything it could overwrite."""
    file.flush()
    fd = file.fileno()
    size = os.fstat(fd).st_size
    end = os.pread(fd, 22, size - 22) if size >= 22 else b""
    if len(end) != 22 or struct.unpack_from("<I", end)[0] != _END_SIGNATURE:
        return
    (_, disk, central_disk, _, entries, central_size,
     central_offset, comment) = struct.unpack("<IHHHHIIH", end)
    if disk or central_disk or comment:
        return
    # Torch always ends with zip64's records (its end of the central directory, then where that
    # is) before the classic end: their offsets are the ones readers go by.
    zip64 = None
    locator = os.pread(fd, 20, size - 42) if size >= 42 else b""
    if len(locator) == 20 and struct.unpack_from("<I", locator)[0] == _ZIP64_LOCATOR_SIGNATURE:
        zip64_at = struct.unpack_from("<Q", locator, 8)[0]
        zip64 = bytearray(os.pread(fd, size - 42 - zip64_at, zip64_at))
        if (len(zip64) < 56 or struct.unpack_from("<I", zip64)[0] != _ZIP64_END_SIGNATURE
                or struct.unpack_from("<IIQ", zip64, 16) != (0, 0, struct.unpack_from(
                    "<Q", zip64, 32)[0])):
            return
        entries, central_size, central_offset = struct.unpack_from("<QQQ", zip64, 32)
        central_end = zip64_at
    else:
        if entries == 0xFFFF:
            return
        central_end = size - 22
    if central_offset + central_size != central_end:
        return
    central = bytearray(os.pread(fd, central_size, central_offset))
    records = []  # (its central entry, its header, the header's bytes, name and extra lengths)
    at = 0
    for _ in range(entries):
        if len(central) < at + 46 or struct.unpack_from("<I", central, at)[0] != _CENTRAL_SIGNATURE:
            return
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", central, at + 28)
        header = struct.unpack_from("<I", central, at + 42)[0]
        if header == 0xFFFFFFFF:
            return
        local = os.pread(fd, _LOCAL_HEADER.size, header)
        if len(local) != _LOCAL_HEADER.size:
            return
        fields = _LOCAL_HEADER.unpack(local)
        if fields[0] != _LOCAL_SIGNATURE:
            return
        records.append((at, header, local, fields[9], fields[10]))
        at += 46 + name_length + extra_length + comment_length
    records.sort(key=lambda r: r[1])
    # Each record's bytes run from its data to the next record's header (its descriptor, if
    # torch wrote one, included); the sizes the central directory states are not needed.
    spans = [following[1] for following in records[1:]] + [central_offset]
    cursor, moves = 0, []
    for (at, header, local, name_length, old_extra), span in zip(records, spans):
        fixed = _LOCAL_HEADER.size + name_length
        data = header + fixed + old_extra
        length = span - data
        if length < 0:
            return
        alignment = PAGE_ALIGNMENT if length >= PAGE_ALIGNED_FROM else RECORD_ALIGNMENT
        added = -(cursor + fixed + old_extra) % alignment
        if 0 < added < 4:  # a field's own header takes 4
            added += alignment
        extra = old_extra + added
        if cursor < header or extra > 0xFFFF:
            return
        moves.append((at, header, local, name_length, old_extra, cursor, extra, length))
        cursor += fixed + extra + length
    if cursor + central_size > 0xFFFFFFFF:
        return
    for at, header, local, name_length, old_extra, new_header, extra, length in reversed(moves):
        fixed = _LOCAL_HEADER.size + name_length
        name_and_extra = os.pread(fd, name_length + old_extra, header + _LOCAL_HEADER.size)
        _copy_backwards(fd, header + fixed + old_extra, new_header + fixed + extra, length)
        fields = list(_LOCAL_HEADER.unpack(local))
        fields[10] = extra
        added = extra - old_extra
        padding = struct.pack("<HH", _PADDING_FIELD, added - 4) + b"Z" * (added - 4) if added else b""
        _write_all(fd, _LOCAL_HEADER.pack(*fields) + name_and_extra + padding, new_header)
        struct.pack_into("<I", central, at + 42, new_header)
    tail = bytes(central)
    if zip64 is not None:
        struct.pack_into("<Q", zip64, 48, cursor)
        tail += bytes(zip64) + struct.pack("<IIQI", _ZIP64_LOCATOR_SIGNATURE, 0,
                                           cursor + central_size, 1)
    tail += end[:16] + struct.pack("<IH", cursor, 0)
    _write_all(fd, tail, cursor)
    os.ftruncate(fd, cursor + len(tail))
    file.seek(0, os.SEEK_END)


def _copy_backwards(fd, source, destination, length):
    """Copies `length` bytes of `fd` from `source` to `destination` (at or after it), the last
    block first, so that nothing is overwritten before it is read."""
    if destination == source:
        return
    remaining = length
    while remaining:
        block = min(_COPY_BLOCK, remaining)
        remaining -= block
        data = os.pread(fd, block, source + remaining)
        if len(data) != block:
            raise OSError(errno.EIO, "the archive ends inside a record")
        _write_all(fd, data, destination + remaining)


def _write_all(fd, data, offset):
    view = memoryview(data)
    while view:
        written = os.pwrite(fd, view, offset)
        view, offset = view[written:], offset + written


def write_json(path, value):
    with WholeFile(path) as f:
        f.write(json.dumps(value, ensure_ascii=False, indent=1).encode("utf-8"))


class WholeFile:
    """A file written whole or not at all: the bytes go to a new file of a name of its own beside
    `path`, made here (so a link, or anyone's file, already standing there is never written
    through), then flushed to the disk and renamed over `path`. Until place() it can be
    discarded, and nothing of it is left.

        with WholeFile(path) as f:   # placed when the block ends, discarded if it fails
            f.write(data)
    """

    def __init__(self, path):
        self.path = Path(path)
        self.placed = False
        for _ in range(16):
            candidate = self.path.with_name(f"{self.path.name}.partial-{secrets.token_hex(8)}")
            try:
                # Readable too: a module's records are moved within it once torch has written it.
                fd = os.open(candidate, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW
                             | os.O_CLOEXEC, 0o666)
            except FileExistsError:
                continue
            self.temporary = candidate
            self.file = os.fdopen(fd, "wb")
            return
        raise FileExistsError(errno.EEXIST, "no free name for a new file beside it", str(path))

    def finish(self):
        """Flushes the bytes to the disk; a full disk shows here at the latest."""
        if not self.file.closed:
            self.file.flush()
            os.fsync(self.file.fileno())
            self.file.close()

    def place(self):
        self.finish()
        os.rename(self.temporary, self.path)
        self.placed = True

    def discard(self):
        if self.placed:
            return
        try:
            self.file.close()
        except OSError:
            pass  # the bytes that would not go to the disk are dropped with the file
        try:
            os.unlink(self.temporary)
        except FileNotFoundError:
            pass

    def __enter__(self):
        return self.file

    def __exit__(self, kind, error, trace):
        if kind is None:
            try:
                self.place()
            except BaseException:
                self.discard()
                raise
        else:
            self.discard()
        return False


class SetWriter:
    """Builds a set in `<out>.converting-<pid>` beside its folder and, once every model is
    written, moves each entry into `<out>`. Nothing is placed if the conversion fails, and
    nothing the converter did not write is deleted or replaced: an entry already in `<out>` is
    replaced only if an earlier conversion placed it and it is unchanged since. What a
    conversion that died left there (its own work folder, its process gone) is removed first.

        with SetWriter(out_dir) as work:
            write_model(work, "Encoder.mlmodelc", ...)
    """

    def __init__(self, out_dir, entries=()):
        """`entries`: the names the set will place, refused at once (before the work of a
        conversion) when one of them is in the way."""
        self.out = Path(os.path.abspath(out_dir))
        self.work = self.out.parent / f"{self.out.name}.converting-{os.getpid()}"
        self.entries = list(entries)
        # The folders as they were found, held open: every move is made relative to them, so a
        # folder swapped for a link while the models are written is never written through.
        self._parent = self._work = self._out = None

    def __enter__(self):
        if self.out.is_symlink():
            raise ConversionError(f"{self.out} is a link; the set is written only into a "
                                  "real folder.")
        if self.out.exists() and not self.out.is_dir():
            raise ConversionError(f"{self.out} exists and is not a folder.")
        if self.out.is_dir():
            self._refuse_foreign(self.entries, _read_note(self.out))
        self._remove_dead_work()
        try:
            self.out.parent.mkdir(parents=True, exist_ok=True)
            self._parent = _open_folder(self.out.parent)
            os.mkdir(self.work.name, dir_fd=self._parent)
            self._work = _open_folder(self.work.name, self._parent)
            if os.path.lexists(self.out):
                self._out = _open_folder(self.out.name, self._parent)
        except FileExistsError:
            self._close()
            raise ConversionError(f"{self.work} already exists; another conversion may be "
                                  "writing it.") from None
        except OSError as error:
            self._close()
            raise ConversionError(f"Cannot create {self.work}: {error.strerror}.") from None
        return self.work

    def __exit__(self, kind, error, trace):
        try:
            if kind is not None:
                self._give_up(error)
                return False
            try:
                self._place()
            except BaseException as failure:
                self._give_up(failure)
                raise
            return False
        finally:
            self._close()

    def _close(self):
        for fd in (self._out, self._work, self._parent):
            if fd is not None:
                os.close(fd)
        self._parent = self._work = self._out = None

    def _give_up(self, error):
        self._remove_work()
        if isinstance(error, OSError) and error.errno in (errno.ENOSPC, errno.EDQUOT):
            raise ConversionError(f"The disk holding {self.out.parent} is full: the set "
                                  f"{self.out.name} did not fit, and nothing of it was "
                                  "left there.") from None
        if isinstance(error, OSError) and not isinstance(error, FileNotFoundError):
            raise ConversionError(f"Cannot write the set beside {self.out}: "
                                  f"{error.strerror or error}.") from None

    def _still_held(self, name, fd):
        """Whether `name` beside the set is still the real folder held open as `fd` (or, with
        no fd, still nothing at all)."""
        try:
            now = os.lstat(name, dir_fd=self._parent)
        except FileNotFoundError:
            return fd is None
        if fd is None or not stat.S_ISDIR(now.st_mode):
            return False
        held = os.fstat(fd)
        return (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino)

    def _check_unmoved(self):
        for path, fd in ((self.work, self._work), (self.out, self._out)):
            if not self._still_held(path.name, fd):
                raise ConversionError(f"{path} was replaced (by a link or another folder) "
                                      "while the set was converted; nothing was placed.")

    def _place(self):
        self._check_unmoved()
        work = _held(self._work)
        names = sorted(p.name for p in work.iterdir())
        if self._out is None:
            # The usual case: nothing there yet, the whole set moves in one rename.
            write_json(work / CONVERTED_NOTE, _with_digests({}, work, names))
            os.rename(self.work.name, self.out.name, src_dir_fd=self._parent,
                      dst_dir_fd=self._parent)
            return
        out = _held(self._out)
        note = _read_note(out)
        self._refuse_foreign(names, note, out)
        # A rename keeps what a fingerprint holds, so the new note is written, whole, before
        # anything moves: a disk too full for it stops the placing while nothing has changed.
        note = _with_digests(note, work, names)
        pending = WholeFile(out / CONVERTED_NOTE)
        try:
            pending.file.write(json.dumps(note, ensure_ascii=False, indent=1).encode("utf-8"))
            pending.finish()
            os.mkdir(".replaced", dir_fd=self._work)
            replaced = _open_folder(".replaced", self._work)
            placed = []
            try:
                for name in names:
                    if _lexists(name, self._out):
                        os.rename(name, name, src_dir_fd=self._out, dst_dir_fd=replaced)
                    os.rename(name, name, src_dir_fd=self._work, dst_dir_fd=self._out)
                    placed.append(name)
            except OSError:
                # Put the earlier conversion's entries back as they were before giving up.
                for name in placed:
                    os.rename(name, name, src_dir_fd=self._out, dst_dir_fd=self._work)
                for old in os.listdir(replaced):
                    os.rename(old, old, src_dir_fd=replaced, dst_dir_fd=self._out)
                raise
            finally:
                os.close(replaced)
            pending.place()
        finally:
            pending.discard()
        self._remove_work()

    def _refuse_foreign(self, names, note, out=None):
        for name in names:
            target = (out or self.out) / name
            if os.path.lexists(target) and note.get(name) != _fingerprint(target):
                raise ConversionError(f"{self.out / name} is already there and was not "
                                      "written by this converter (or changed since); move it "
                                      "away and convert again.")

    def _remove_dead_work(self):
        # Only a real folder of exactly this converter's naming whose process is gone: a link,
        # a file, a live conversion's folder or any other name beside the set is not ours to
        # remove. A folder of this process's own number was made by another, earlier process
        # that had it (numbers come round again, in a container after each start).
        prefix = f"{self.out.name}.converting-"
        try:
            names = os.listdir(self.out.parent)
        except OSError:
            return
        for name in names:
            number = name[len(prefix):]
            if not name.startswith(prefix) or not (number.isascii() and number.isdigit()) \
                    or str(int(number)) != number:
                continue
            pid = int(number)
            if pid != os.getpid() and _running(pid):
                continue
            path = self.out.parent / name
            try:
                if not stat.S_ISDIR(os.lstat(path).st_mode):
                    continue
            except OSError:
                continue
            # rmtree opens each folder without following a link, and unlinks links it meets.
            shutil.rmtree(path, ignore_errors=True)

    def _remove_work(self):
        # Everything below the work folder was made by this run; rmtree unlinks links, it does
        # not follow them. A folder that is no longer the one this run made is not its to
        # remove.
        if self._work is not None and not self._still_held(self.work.name, self._work):
            return
        shutil.rmtree(self.work, ignore_errors=True)


def _open_folder(name, dir_fd=None):
    """A real folder held open; a link in its place is refused (ELOOP / ENOTDIR)."""
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC,
                   dir_fd=dir_fd)


def _held(fd):
    """The folder held open as `fd`, as a path this process resolves to that folder whatever
    has since been put at its name."""
    return Path(f"/proc/self/fd/{fd}")


def _lexists(name, dir_fd):
    try:
        os.lstat(name, dir_fd=dir_fd)
    except FileNotFoundError:
        return False
    return True


def _running(pid):
    """Whether a process of that number is there; when that cannot be told, it is."""
    if pid <= 0:
        return True
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except (OSError, OverflowError):
        return True  # another user's process, or a number no process can have
    return True


def _fingerprint(path):
    """Names, kinds, sizes and modification times below `path`: enough to see that an entry
    is still as the converter left it."""
    path = Path(path)
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        return ["link"]
    if stat.S_ISREG(info.st_mode):
        return ["file", info.st_size, info.st_mtime_ns]
    if stat.S_ISDIR(info.st_mode):
        return ["folder", {p.name: _fingerprint(p) for p in sorted(path.iterdir())}]
    return ["other"]


def _fingerprints(folder, names):
    return {name: _fingerprint(Path(folder) / name) for name in names}


# The note's key for the sha256 of every file the conversion wrote, by its path in the set: no
# entry's name holds a "/". The loader checks a file against it whenever the file's time is not
# the one noted (a set copied, or changed in place), so a damaged set is said to be one.
DIGESTS = "/sha256"


def _with_digests(note, work, names):
    """`note` with the fingerprints and digests of the entries `names` of `work` in place of
    what it held for them."""
    note = dict(note)
    digests = note.get(DIGESTS) if isinstance(note.get(DIGESTS), dict) else {}
    digests = {path: digest for path, digest in digests.items()
               if path.split("/", 1)[0] not in names}
    note.update(_fingerprints(work, names))
    for name in names:
        for path in _files_below(Path(work), name):
            digests[path] = sha256_of(Path(work) / path)
    note[DIGESTS] = digests
    return note


def _files_below(folder, relative):
    """The regular files at or below `relative` in `folder`, by path; links are not followed."""
    info = os.lstat(folder / relative)
    if stat.S_ISREG(info.st_mode):
        return [relative]
    if stat.S_ISDIR(info.st_mode):
        return [path for child in sorted(p.name for p in (folder / relative).iterdir())
                for path in _files_below(folder, f"{relative}/{child}")]
    return []


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(8 << 20):
            digest.update(block)
    return digest.hexdigest()


def _read_note(folder):
    path = Path(folder) / CONVERTED_NOTE
    if path.is_symlink() or not path.is_file():
        return {}
    try:
        note = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError, RecursionError):
        return {}
    # A fingerprint read back from JSON has lists where tuples were; compare as written.
    return note if isinstance(note, dict) else {}
