import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { beforeAll, expect, test } from "vitest";
import { FragmentScanner, parseInit, readBox } from "./growing";

// Small fragmented MP4s made by ffmpeg, as the worker writes its proxies.
const files: Record<string, Uint8Array> = {};
beforeAll(() => {
  const dir = mkdtempSync(path.join(tmpdir(), "orvy-growing-"));
  const make = (name: string, args: string[]) => {
    const out = path.join(dir, name);
    execFileSync("ffmpeg", ["-v", "error", "-y", ...args, "-movflags", "frag_keyframe+empty_moov+default_base_moof", out]);
    files[name] = new Uint8Array(readFileSync(out));
  };
  make("h264-audio.mp4", ["-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=6", "-f", "lavfi", "-i", "sine=duration=6",
    "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", "10", "-c:a", "aac", "-shortest"]);
  make("mpeg4.mp4", ["-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=4", "-c:v", "mpeg4", "-g", "10"]);
});

test("the type names the H.264 profile and the audio; a track without avcC reads as avc1.640028", () => {
  const scanner = new FragmentScanner();
  scanner.push(files["h264-audio.mp4"]);
  expect(scanner.init?.mime).toMatch(/^video\/mp4; codecs="avc1\.42c0[0-9a-f]{2},mp4a\.40\.2"$/);
  const plain = new FragmentScanner();
  plain.push(files["mpeg4.mp4"]);
  expect(plain.init?.mime).toBe('video/mp4; codecs="avc1.640028"');
});

test("fragments are timed one after another to the end of the video", () => {
  const scanner = new FragmentScanner();
  const found = scanner.push(files["mpeg4.mp4"]);
  expect(found.length).toBeGreaterThanOrEqual(3);
  expect(found[0].fragment.t0).toBe(0);
  for (let i = 1; i < found.length; i++) expect(found[i].fragment.t0).toBeCloseTo(found[i - 1].fragment.t1, 5);
  expect(scanner.readyS).toBeCloseTo(4, 1);
});

test("bytes that hold no complete moof yet give nothing, and the next read carries on after them", () => {
  const whole = files["h264-audio.mp4"];
  const once = new FragmentScanner();
  const all = once.push(whole).map((f) => f.fragment);
  const growing = new FragmentScanner();
  const got: { start: number; end: number }[] = [];
  let step = 0;
  for (const size of [100, 300, 5000, 7, 20_000, whole.length]) {
    const chunk = whole.subarray(step, Math.min(whole.length, step + size));
    if (chunk.length === 0) break;
    const before = growing.init;
    got.push(...growing.push(chunk).map((f) => f.fragment));
    if (step === 0) expect(before === null && growing.init === null).toBe(true);
    step += chunk.length;
  }
  expect(growing.offset).toBe(whole.length);
  expect(got).toEqual(all);
  // A fragment's recorded positions point at its moof in the file.
  expect(readBox(whole, got[1].start)?.type).toBe("moof");
});

test("a file without moov cannot be played", () => {
  const junk = new Uint8Array([0, 0, 0, 16, ...Array.from("free").map((c) => c.charCodeAt(0)), 0, 0, 0, 0, 0, 0, 0, 0]);
  expect(parseInit(junk)).toBeNull();
});
