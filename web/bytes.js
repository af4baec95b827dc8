// Bytes as the editor's text and back, for the page and its worker alike. A byte that is not
// part of valid UTF-8 is shown as one character of the private-use range U+EF80..U+EFFF and
// written back as that byte, so text read and saved unchanged gives back its bytes. A
// character of that range the bytes really hold is shown byte by byte the same way, so no two
// byte strings look alike.
'use strict';
self.motravexBytes = (() => {
  const encoder = new TextEncoder();
  // A byte order mark at the start is text like any other here.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  const RAW_BASE = 0xef00;
  const RAW_CHARS = /[\uEF80-\uEFFF]/;

  // The length of the valid UTF-8 sequence at bytes[i], or 0.
  function sequenceLength(bytes, i) {
    const b = bytes[i];
    if (b < 0x80) return 1;
    const cont = (k) => i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80;
    if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0;
    if (b >= 0xe0 && b <= 0xef) {
      if (!cont(1) || !cont(2)) return 0;
      const c = bytes[i + 1];
      if ((b === 0xe0 && c < 0xa0) || (b === 0xed && c >= 0xa0)) return 0;
      if (b === 0xee && c >= 0xbe) return 0; // U+EF80..U+EFFF
      return 3;
    }
    if (b >= 0xf0 && b <= 0xf4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      const c = bytes[i + 1];
      if ((b === 0xf0 && c < 0x90) || (b === 0xf4 && c >= 0x90)) return 0;
      return 4;
    }
    return 0;
  }

  function holdsRawRange(bytes) {
    for (let i = bytes.indexOf(0xee); i >= 0; i = bytes.indexOf(0xee, i + 1))
      if (bytes[i + 1] === 0xbe || bytes[i + 1] === 0xbf) return true;
    return false;
  }

  function decodeKeeping(bytes) {
    try {
      const text = strict.decode(bytes);
      if (!holdsRawRange(bytes)) return text;
    } catch {
      // Not valid UTF-8: taken apart below.
    }
    let out = '';
    let run = 0;
    let i = 0;
    while (i < bytes.length) {
      const n = sequenceLength(bytes, i);
      if (n > 0) {
        i += n;
        continue;
      }
      out += decoder.decode(bytes.subarray(run, i)) + String.fromCharCode(RAW_BASE + bytes[i]);
      run = ++i;
    }
    return out + decoder.decode(bytes.subarray(run));
  }

  function concat(pieces) {
    const out = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of pieces) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  function encodeKeeping(text) {
    if (!RAW_CHARS.test(text)) return encoder.encode(text);
    const pieces = [];
    let run = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c < 0xef80 || c > 0xefff) continue;
      pieces.push(encoder.encode(text.slice(run, i)), Uint8Array.of(c - RAW_BASE));
      run = i + 1;
    }
    pieces.push(encoder.encode(text.slice(run)));
    return concat(pieces);
  }

  // How many characters of text stand for bytes that are not UTF-8.
  function rawCount(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c >= 0xef80 && c <= 0xefff) n++;
    }
    return n;
  }

  return { decodeKeeping, encodeKeeping, concat, rawCount, RAW_CHARS };
})();
