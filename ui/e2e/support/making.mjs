// What the walks that make things from a spoken video share: the video (dark
// generated pictures, so captions and logos stand out, with espeak-ng's
// speech said over and over along it), a returning vlogger's start, and a
// frame of a made file read back as RGB.

import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { openAsReturningUser } from "./app.mjs";

const run = promisify(execFile);

/**
 * Makes `name` in `dir`, `seconds` long: the lavfi `sources` (inputs 0…n-1)
 * through the filter `graph`, which ends in [v], under `text` spoken, with
 * 1.5 s of quiet after each saying.
 */
export async function spokenVideo(dir, name, { text, sources, graph, seconds }) {
  const said = path.join(dir, "said.wav");
  const padded = path.join(dir, "speech.wav");
  await run("espeak-ng", ["-s", "150", "-w", said, text]);
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-i", said, "-af", "apad=pad_dur=1.5", padded]);
  const video = path.join(dir, name);
  await run("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    ...sources.flatMap((source) => ["-f", "lavfi", "-i", source]),
    "-stream_loop", "-1", "-i", padded,
    "-filter_complex", graph,
    "-map", "[v]", "-map", `${sources.length}:a`, "-t", String(seconds),
    "-c:v", "libx264", "-preset", "ultrafast", "-threads", "4", "-c:a", "aac", video,
  ]);
  return video;
}

/**
 * A returning user on the road onboarding offers a vlogger, making `make`
 * ("cut", "clips" or "both"): the app started with its output folder in
 * `root`/out and test drops on, its page open (openAsReturningUser's
 * `options`). Answers what openAsReturningUser does.
 */
export async function openAsVlogger(root, make, options = {}) {
  const opened = await openAsReturningUser(root, { ORVY_OUTPUT_DIR: path.join(root, "out") }, ["--test-drops"], options);
  await opened.page.evaluate(
    (m) => localStorage.setItem("orvy-one-defaults", JSON.stringify({ kind: "vlog", kinds: ["vlog"], make: m, madeChosen: true, count: 5, focus: "" })),
    make,
  );
  return opened;
}

/** The frame of a video `atS` seconds in: its size, and its pixel at (x, y) as [r, g, b]. */
export async function rgbFrame(file, atS) {
  const { stdout: probe } = await run("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "json", file]);
  const { width, height } = JSON.parse(probe).streams[0];
  const { stdout } = await run(
    "ffmpeg",
    ["-hide_banner", "-loglevel", "error", "-ss", String(atS), "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 },
  );
  if (stdout.length !== width * height * 3) throw new Error(`the frame at ${atS} s of ${file} is ${stdout.length} bytes, not ${width}×${height}×3`);
  return { width, height, at: (x, y) => [stdout[(y * width + x) * 3], stdout[(y * width + x) * 3 + 1], stdout[(y * width + x) * 3 + 2]] };
}
