// The page's zips, written here (the zip library only compresses). A zip holds any number of
// outputs of any size: where an entry count, a size or an offset does not fit its field, the
// zip64 records carry it, and a zip where all fit is the plain zip every reader knows.
/* global fflate */
'use strict';
self.motravexZip = (() => {
  const { encodeKeeping, RAW_CHARS } = self.motravexBytes;

  const CRC_TABLE = (() => {
    const table = new Int32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c;
    }
    return table;
  })();

  function crc32(bytes) {
    let c = -1;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  const MAX_16 = 0xffff;
  const MAX_32 = 0xffffffff;
  const ZIP64_FIELD = 0x0001;
  const ZIP64_END_SIZE = 56;
  const ZIP64_LOCATOR_SIZE = 20;
  const MADE_ON_UNIX = 3 << 8; // the name's bytes are taken as they are

  // A zip of [name, bytes] pairs, each deflated unless that makes it larger. A name is stored
  // as the bytes the command line names its file with: the characters that stand for bytes
  // that are not UTF-8 as those bytes, and such a name is not marked as UTF-8 (unzip then
  // makes the very name); a name that is UTF-8 beyond ASCII is marked so. A size or offset
  // from zip64From on goes in a zip64 field; only a test lowers it, to see those fields
  // without writing gigabytes.
  function zipOf(outputs, { when = new Date(), zip64From = MAX_32 } = {}) {
    const time = (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1);
    const date = ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate();
    const entries = [];
    let at = 0;
    let directorySize = 0;
    for (const [name, bytes] of outputs) {
      const nameBytes = encodeKeeping(name);
      const deflated = fflate.deflateSync(bytes, { level: 6 });
      const stored = deflated.length >= bytes.length;
      const data = stored ? bytes : deflated;
      const utf8 = !RAW_CHARS.test(name) && nameBytes.length !== name.length;
      // A local header with a zip64 field holds both sizes there, so the two go together.
      const wideSizes = bytes.length >= zip64From || data.length >= zip64From;
      const wideOffset = at >= zip64From;
      const e = {
        nameBytes, data, method: stored ? 0 : 8, crc: crc32(bytes), size: bytes.length,
        flags: utf8 ? 0x800 : 0, offset: at, wideSizes, wideOffset,
        version: wideSizes || wideOffset ? 45 : 20,
        localExtra: wideSizes ? 20 : 0,
        centralExtra: wideSizes || wideOffset ? 4 + (wideSizes ? 16 : 0) + (wideOffset ? 8 : 0) : 0,
      };
      entries.push(e);
      at += 30 + nameBytes.length + e.localExtra + data.length;
      directorySize += 46 + nameBytes.length + e.centralExtra;
    }
    const directory = at;
    const zip64 = entries.length > MAX_16 || directory >= zip64From || directorySize >= zip64From;
    const out = new Uint8Array(
      directory + directorySize + (zip64 ? ZIP64_END_SIZE + ZIP64_LOCATOR_SIZE : 0) + 22);
    const view = new DataView(out.buffer);
    at = 0;
    const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
    const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
    const u64 = (v) => { u32(v % 0x100000000); u32(Math.floor(v / 0x100000000)); };
    const put = (bytes) => { out.set(bytes, at); at += bytes.length; };
    // The fields a local header and a central directory entry share, from "version needed".
    const common = (e, extra) => {
      u16(e.version); u16(e.flags); u16(e.method); u16(time); u16(date); u32(e.crc);
      u32(e.wideSizes ? MAX_32 : e.data.length); u32(e.wideSizes ? MAX_32 : e.size);
      u16(e.nameBytes.length); u16(extra);
    };
    for (const e of entries) {
      u32(0x04034b50);
      common(e, e.localExtra);
      put(e.nameBytes);
      if (e.wideSizes) { u16(ZIP64_FIELD); u16(16); u64(e.size); u64(e.data.length); }
      put(e.data);
    }
    for (const e of entries) {
      u32(0x02014b50);
      u16(MADE_ON_UNIX | e.version);
      common(e, e.centralExtra);
      u16(0); u16(0); u16(0); u32(0o100644 << 16 >>> 0); // a plain file, rw-r--r--
      u32(e.wideOffset ? MAX_32 : e.offset);
      put(e.nameBytes);
      if (e.centralExtra) {
        u16(ZIP64_FIELD); u16(e.centralExtra - 4);
        if (e.wideSizes) { u64(e.size); u64(e.data.length); }
        if (e.wideOffset) u64(e.offset);
      }
    }
    if (zip64) {
      const end64 = at;
      u32(0x06064b50); u64(ZIP64_END_SIZE - 12); u16(MADE_ON_UNIX | 45); u16(45); u32(0); u32(0);
      u64(entries.length); u64(entries.length); u64(directorySize); u64(directory);
      u32(0x07064b50); u32(0); u64(end64); u32(1);
    }
    const count = Math.min(entries.length, MAX_16);
    u32(0x06054b50);
    u16(0); u16(0); u16(count); u16(count);
    u32(directorySize >= zip64From ? MAX_32 : directorySize);
    u32(directory >= zip64From ? MAX_32 : directory);
    u16(0);
    return out;
  }

  return { zipOf };
})();
