// Reads a fragmented MP4 while the worker is still writing it: its boxes, its
// initialisation segment and the times of its fragments, piece by piece as
// the file grows.

export type Box = { type: string; start: number; header: number; size: number };

/** The box at `at` inside [.., end), or null when it is incomplete or invalid. */
export function readBox(bytes: Uint8Array, at: number, end = bytes.length): Box | null {
  if (at + 8 > end) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let size = view.getUint32(at);
  const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
  let header = 8;
  if (size === 1) {
    if (at + 16 > end) return null;
    size = Number(view.getBigUint64(at + 8));
    header = 16;
  }
  if (size === 0 || size < header) return null;
  return { type, start: at, header, size };
}

/** The complete child boxes of a payload, stopping at an invalid or overlong one. */
export function children(bytes: Uint8Array, start: number, end: number): Box[] {
  const out: Box[] = [];
  let at = start;
  while (at < end) {
    const box = readBox(bytes, at, end);
    if (!box || box.start + box.size > end) break;
    out.push(box);
    at += box.size;
  }
  return out;
}

const child = (bytes: Uint8Array, box: Box, type: string) =>
  children(bytes, box.start + box.header, box.start + box.size).find((b) => b.type === type) ?? null;
const allChildren = (bytes: Uint8Array, box: Box, type: string) =>
  children(bytes, box.start + box.header, box.start + box.size).filter((b) => b.type === type);

export type InitSegment = { bytes: Uint8Array; mime: string; videoTrack: number; timescale: number; defaultDuration: number };

const u32 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(at);
const hex = (n: number) => n.toString(16).padStart(2, "0");

function findBox(bytes: Uint8Array, start: number, end: number, type: string): Box | null {
  for (const box of children(bytes, start, end)) {
    if (box.type === type) return box;
    const inner = findBox(bytes, box.start + box.header, box.start + box.size, type);
    if (inner && ["trak", "mdia", "minf", "stbl", "stsd", "avc1", "avc3"].includes(box.type)) return inner;
  }
  return null;
}

function avcCodec(bytes: Uint8Array, trak: Box): string {
  const stsd = findBox(bytes, trak.start + trak.header, trak.start + trak.size, "stsd");
  if (stsd) {
    // stsd: version/flags (4) and entry count (4), then sample entries; an
    // avc1 entry holds 78 bytes of fields before its child boxes.
    for (const entry of children(bytes, stsd.start + stsd.header + 8, stsd.start + stsd.size)) {
      const avcC = children(bytes, entry.start + entry.header + 78, entry.start + entry.size).find((b) => b.type === "avcC");
      if (avcC) {
        const p = avcC.start + avcC.header;
        return `avc1.${hex(bytes[p + 1])}${hex(bytes[p + 2])}${hex(bytes[p + 3])}`;
      }
    }
  }
  return "avc1.640028";
}

/** Parses the bytes before the first moof; null when they cannot be played. */
export function parseInit(bytes: Uint8Array): InitSegment | null {
  const top = children(bytes, 0, bytes.length);
  const moov = top.find((b) => b.type === "moov");
  if (!moov) return null;
  const defaults = new Map<number, number>();
  const mvex = child(bytes, moov, "mvex");
  if (mvex) {
    for (const trex of allChildren(bytes, mvex, "trex")) {
      const p = trex.start + trex.header;
      defaults.set(u32(bytes, p + 4), u32(bytes, p + 12));
    }
  }
  let audio = false;
  let video: { track: number; timescale: number; codec: string } | null = null;
  for (const trak of allChildren(bytes, moov, "trak")) {
    const tkhd = child(bytes, trak, "tkhd");
    const mdia = child(bytes, trak, "mdia");
    if (!tkhd || !mdia) continue;
    const mdhd = child(bytes, mdia, "mdhd");
    const hdlr = child(bytes, mdia, "hdlr");
    if (!mdhd || !hdlr) continue;
    const tk = tkhd.start + tkhd.header;
    const track = u32(bytes, tk + (bytes[tk] === 1 ? 20 : 12));
    const md = mdhd.start + mdhd.header;
    const timescale = u32(bytes, md + (bytes[md] === 1 ? 20 : 12));
    const h = hdlr.start + hdlr.header + 8;
    const handler = String.fromCharCode(bytes[h], bytes[h + 1], bytes[h + 2], bytes[h + 3]);
    if (handler === "soun") audio = true;
    if (handler === "vide" && !video) video = { track, timescale, codec: avcCodec(bytes, trak) };
  }
  if (!video || video.timescale === 0) return null;
  const codecs = audio ? `${video.codec},mp4a.40.2` : video.codec;
  return {
    bytes,
    mime: `video/mp4; codecs="${codecs}"`,
    videoTrack: video.track,
    timescale: video.timescale,
    defaultDuration: defaults.get(video.track) ?? 0,
  };
}

/** The start and end (seconds) of a moof's video samples, or null when it holds no timing. */
export function timeFragment(bytes: Uint8Array, moof: Box, init: InitSegment): { t0: number; t1: number } | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (const traf of allChildren(bytes, moof, "traf")) {
    const tfhd = child(bytes, traf, "tfhd");
    if (!tfhd) continue;
    const p = tfhd.start + tfhd.header;
    const flags = view.getUint32(p) & 0xffffff;
    if (view.getUint32(p + 4) !== init.videoTrack) continue;
    let at = p + 8;
    if (flags & 0x1) at += 8;
    if (flags & 0x2) at += 4;
    const defaultDuration = flags & 0x8 ? view.getUint32(at) : init.defaultDuration;
    const tfdt = child(bytes, traf, "tfdt");
    if (!tfdt) return null;
    const d = tfdt.start + tfdt.header;
    const base = bytes[d] === 1 ? Number(view.getBigUint64(d + 4)) : view.getUint32(d + 4);
    let duration = 0;
    for (const trun of allChildren(bytes, traf, "trun")) {
      const r = trun.start + trun.header;
      const rflags = view.getUint32(r) & 0xffffff;
      const count = view.getUint32(r + 4);
      if (!(rflags & 0x100)) {
        duration += count * defaultDuration;
        continue;
      }
      let q = r + 8;
      if (rflags & 0x1) q += 4;
      if (rflags & 0x4) q += 4;
      const record = [0x100, 0x200, 0x400, 0x800].filter((f) => rflags & f).length * 4;
      for (let i = 0; i < count; i++) duration += view.getUint32(q + i * record);
    }
    return { t0: base / init.timescale, t1: (base + duration) / init.timescale };
  }
  return null;
}

export type Fragment = { start: number; end: number; t0: number; t1: number };

/** Consumes a growing file's bytes in order and hands back its timed fragments. */
export class FragmentScanner {
  offset = 0;
  init: InitSegment | null = null;
  fragments: Fragment[] = [];
  failed = false;
  private tail = new Uint8Array(0);
  private tailAt = 0;

  get readyS(): number {
    return this.fragments.length ? this.fragments[this.fragments.length - 1].t1 : 0;
  }

  /** Adds the next bytes of the file; answers the new fragments with their bytes. */
  push(chunk: Uint8Array): { fragment: Fragment; index: number; bytes: Uint8Array }[] {
    const joined = new Uint8Array(this.tail.length + chunk.length);
    joined.set(this.tail, 0);
    joined.set(chunk, this.tail.length);
    this.offset += chunk.length;
    const found: { fragment: Fragment; index: number; bytes: Uint8Array }[] = [];
    let at = 0;
    if (!this.init) {
      let probe = 0;
      let moofAt = -1;
      for (;;) {
        const box = readBox(joined, probe);
        if (!box || probe + box.size > joined.length) break;
        if (box.type === "moof") {
          moofAt = probe;
          break;
        }
        probe += box.size;
      }
      if (moofAt < 0) {
        this.keep(joined, 0);
        return found;
      }
      this.init = parseInit(joined.slice(0, moofAt));
      if (!this.init) {
        this.failed = true;
        return found;
      }
      at = moofAt;
    }
    for (;;) {
      const box = readBox(joined, at);
      if (!box || at + box.size > joined.length) break;
      if (box.type !== "moof") {
        at += box.size;
        continue;
      }
      const next = readBox(joined, at + box.size);
      if (!next || at + box.size + next.size > joined.length) break;
      const timing = timeFragment(joined, box, this.init);
      const end = at + box.size + next.size;
      if (timing) {
        const fragment = { start: this.tailAt + at, end: this.tailAt + end, ...timing };
        this.fragments.push(fragment);
        found.push({ fragment, index: this.fragments.length - 1, bytes: joined.slice(at, end) });
      }
      at = end;
    }
    this.keep(joined, at);
    return found;
  }

  private keep(joined: Uint8Array, from: number): void {
    this.tailAt += from;
    this.tail = joined.slice(from);
  }
}
