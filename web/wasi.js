// The C library's view of the page (WASI preview 1): the command line, the
// environment, standard output and error as lines, and a current directory of
// files held in memory. Whatever else it asks for is not there.

// WASI errno values and file types that the program's C library asks about.
export const ERRNO_SUCCESS = 0;
export const ERRNO_BADF = 8;
export const ERRNO_INVAL = 28;
export const ERRNO_NOENT = 44;
export const ERRNO_NOSYS = 52;
const FILETYPE_CHARACTER_DEVICE = 2;
const FILETYPE_DIRECTORY = 3;
const FILETYPE_REGULAR_FILE = 4;
export const PREOPEN_FD = 3;

const textEncoder = new TextEncoder();

export class ProgramExit {
  constructor(status) {
    this.status = status;
  }
}

// args_* and environ_*: a list of strings, NUL-terminated, side by side.
function stringLists(run) {
  const putStrings = (list, arrayPtr, bufPtr) => {
    const v = run.view();
    let at = bufPtr;
    list.forEach((s, i) => {
      const b = textEncoder.encode(s + '\0');
      run.bytes(at, b.length).set(b);
      v.setUint32(arrayPtr + 4 * i, at, true);
      at += b.length;
    });
    return ERRNO_SUCCESS;
  };
  const sizes = (list, countPtr, sizePtr) => {
    const v = run.view();
    v.setUint32(countPtr, list.length, true);
    v.setUint32(sizePtr, list.reduce((n, s) => n + textEncoder.encode(s).length + 1, 0), true);
    return ERRNO_SUCCESS;
  };
  return {
    args_sizes_get: (c, s) => sizes(run.args, c, s),
    args_get: (a, b) => putStrings(run.args, a, b),
    environ_sizes_get: (c, s) => sizes(run.env, c, s),
    environ_get: (a, b) => putStrings(run.env, a, b),
  };
}

function fileStat(run, out, type, size) {
  const v = run.view();
  for (let i = 0; i < 64; i += 8) v.setBigUint64(out + i, 0n, true);
  v.setUint8(out + 16, type);
  v.setBigUint64(out + 24, 1n, true);
  v.setBigUint64(out + 32, BigInt(size), true);
  return ERRNO_SUCCESS;
}

// The one directory ("/", descriptor 3) and what the descriptors are.
function descriptors(run) {
  return {
    fd_prestat_get: (fd, ptr) => {
      if (fd !== PREOPEN_FD) return ERRNO_BADF;
      const v = run.view();
      v.setUint8(ptr, 0);
      v.setUint32(ptr + 4, 1, true);
      return ERRNO_SUCCESS;
    },
    fd_prestat_dir_name: (fd, ptr, len) => {
      if (fd !== PREOPEN_FD) return ERRNO_BADF;
      if (len >= 1) run.bytes(ptr, 1).set([0x2f]); // "/"
      return ERRNO_SUCCESS;
    },
    fd_fdstat_get: (fd, ptr) => {
      const v = run.view();
      let type = FILETYPE_CHARACTER_DEVICE;
      if (fd === PREOPEN_FD) type = FILETYPE_DIRECTORY;
      else if (run.fds.has(fd)) type = FILETYPE_REGULAR_FILE;
      else if (fd > 2) return ERRNO_BADF;
      v.setUint8(ptr, type);
      v.setUint16(ptr + 2, 0, true);
      v.setBigUint64(ptr + 8, 0xffffffffn, true);
      v.setBigUint64(ptr + 16, 0xffffffffn, true);
      return ERRNO_SUCCESS;
    },
    fd_fdstat_set_flags: () => ERRNO_SUCCESS,
    fd_filestat_get: (fd, out) => {
      if (run.fds.has(fd)) return fileStat(run, out, FILETYPE_REGULAR_FILE, run.fds.get(fd).data.length);
      if (fd === PREOPEN_FD) return fileStat(run, out, FILETYPE_DIRECTORY, 0);
      if (fd <= 2) return fileStat(run, out, FILETYPE_CHARACTER_DEVICE, 0);
      return ERRNO_BADF;
    },
    fd_close: (fd) => (run.fds.delete(fd) ? ERRNO_SUCCESS : ERRNO_BADF),
  };
}

// Walks an iovec list; `each(base, len)` returns how much it did, and a short one ends the walk.
function iovecs(run, ptr, count, each) {
  const v = run.view();
  let total = 0;
  for (let i = 0; i < count; ++i) {
    const base = v.getUint32(ptr + 8 * i, true);
    const len = v.getUint32(ptr + 8 * i + 4, true);
    const done = each(base, len);
    total += done;
    if (done < len) break;
  }
  return total;
}

// The page's files: opened, read and sought by name in the one directory.
function files(run) {
  const lookup = (dirFd, ptr, len) => {
    if (dirFd !== PREOPEN_FD) return null;
    const name = run.string(ptr, len).replace(/^(\.\/|\/)+/, '');
    return run.files.has(name) ? run.files.get(name) : null;
  };
  return {
    path_filestat_get: (fd, flags, ptr, len, out) => {
      const file = lookup(fd, ptr, len);
      if (!file) return ERRNO_NOENT;
      return fileStat(run, out, FILETYPE_REGULAR_FILE, file.length);
    },
    path_open: (dirFd, dirFlags, ptr, len, oflags, rightsBase, rightsInheriting, fdFlags, fdOut) => {
      const file = lookup(dirFd, ptr, len);
      if (!file) return ERRNO_NOENT;
      const fd = run.nextFd++;
      run.fds.set(fd, { data: file, pos: 0 });
      run.view().setUint32(fdOut, fd, true);
      return ERRNO_SUCCESS;
    },
    fd_read: (fd, iovs, count, nreadPtr) => {
      const f = run.fds.get(fd);
      if (!f) return ERRNO_BADF;
      const n = iovecs(run, iovs, count, (base, len) => {
        const take = Math.max(0, Math.min(len, f.data.length - f.pos));
        run.bytes(base, take).set(f.data.subarray(f.pos, f.pos + take));
        f.pos += take;
        return take;
      });
      run.view().setUint32(nreadPtr, n, true);
      return ERRNO_SUCCESS;
    },
    fd_seek: (fd, offset, whence, outPtr) => {
      const f = run.fds.get(fd);
      if (!f) return ERRNO_BADF;
      const base = whence === 0 ? 0 : whence === 1 ? f.pos : f.data.length;
      const target = base + Number(offset);
      if (target < 0) return ERRNO_INVAL;
      f.pos = target;
      run.view().setBigUint64(outPtr, BigInt(target), true);
      return ERRNO_SUCCESS;
    },
  };
}

// Standard output and error, and the exit.
function process(run) {
  return {
    fd_write: (fd, iovs, count, nwrittenPtr) => {
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      const n = iovecs(run, iovs, count, (base, len) => {
        run.output(fd, run.string(base, len));
        return len;
      });
      run.view().setUint32(nwrittenPtr, n, true);
      return ERRNO_SUCCESS;
    },
    proc_exit: (status) => {
      throw new ProgramExit(status);
    },
  };
}

// Everything the C library imports from the page, for one run (see program.js).
export function wasiImports(run) {
  return { ...stringLists(run), ...descriptors(run), ...files(run), ...process(run) };
}
