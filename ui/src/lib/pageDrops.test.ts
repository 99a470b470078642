import { expect, test } from "vitest";
import { isOwnAddress } from "./links";
import { holdPageDrops, inOrvyWindow, isRelativePath, pathOfFileUrl, readPageDrop, typedPath, unplacedDropText } from "./pageDrops";

const dragEvent = (type: string, types: string[], target: EventTarget = document.body) => {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: { types, dropEffect: "none" } });
  target.dispatchEvent(event);
  return event.defaultPrevented;
};

test("files dropped anywhere, and links dropped outside a text field, never take the page away", () => {
  const field = document.createElement("input");
  document.body.append(field);
  const stop = holdPageDrops(window);
  expect(dragEvent("dragover", ["Files"])).toBe(true);
  expect(dragEvent("drop", ["Files"])).toBe(true);
  expect(dragEvent("drop", ["text/uri-list", "text/plain"])).toBe(true);
  expect(dragEvent("drop", ["Files"], field)).toBe(true);
  // Words and links dropped into a field are the field's to take.
  expect(dragEvent("drop", ["text/uri-list", "text/plain"], field)).toBe(false);
  expect(dragEvent("drop", ["text/plain"])).toBe(false);
  stop();
  expect(dragEvent("drop", ["Files"])).toBe(false);
  field.remove();
});

test("a drop gives its file addresses as paths, its web links, and the names of files without a place", () => {
  const data = (list: string, files: string[]) => ({ getData: (t: string) => (t === "text/uri-list" ? list : ""), files: files.map((name) => ({ name })) as any });
  expect(readPageDrop(data("# from a file manager\r\nfile:///home/me/Our%20trip.mp4\r\nfile://localhost/v/b.mov\r\n", ["Our trip.mp4"]))).toEqual({
    paths: ["/home/me/Our trip.mp4", "/v/b.mov"],
    links: [],
    unplaced: [],
  });
  expect(readPageDrop(data("https://example.org/watch?v=1", []))).toEqual({ paths: [], links: ["https://example.org/watch?v=1"], unplaced: [] });
  expect(readPageDrop(data("", ["a.mp4", "b.mp4"]))).toEqual({ paths: [], links: [], unplaced: ["a.mp4", "b.mp4"] });
  expect(readPageDrop(null)).toEqual({ paths: [], links: [], unplaced: [] });
});

test("a drop of Orvy's own pictures is neither fetched nor refused; another server on this computer is a link", () => {
  const data = (list: string, files: string[]) => ({ getData: (t: string) => (t === "text/uri-list" ? list : ""), files: files.map((name) => ({ name })) as any });
  const own = `http://${location.host}/asset/%2Fwork%2Fmedia%2Fab%2Fposter.jpg`;
  for (const link of [own, "http://127.0.0.1:41234/asset/%2Fw%2Fposter.jpg", "http://[::1]:9/asset/%2Fv.mp4"])
    expect(readPageDrop(data(link, ["poster.jpg"]))).toEqual({ paths: [], links: [], unplaced: [] });
  expect(readPageDrop(data("http://127.0.0.1:8081/v.mp4", [])).links).toEqual(["http://127.0.0.1:8081/v.mp4"]);
});

test.each([
  ["http://127.0.0.1:4000/", true],
  ["http://localhost:4000/anything", true],
  ["http://127.0.0.1:4001/v.mp4", false],
  ["http://localhost:4001/asset/%2Fv.mp4", true],
  ["https://example.org/asset/v.mp4", false],
])("%j leads back to Orvy at 127.0.0.1:4000: %s", (link, own) => {
  expect(isOwnAddress(link, { host: "127.0.0.1:4000", port: "4000" })).toBe(own);
});

test.each([
  ["/home/me/v.mp4", "/home/me/v.mp4"],
  ["  /home/me/My video.MOV\n", "/home/me/My video.MOV"],
  ["file:///tmp/a%20b.mkv", "/tmp/a b.mkv"],
  ["file:///tmp/%E0%A4%A.mkv", null],
  ["/", null],
  ["home/me/v.mp4", null],
  ["https://example.org/v.mp4", null],
])("%j typed is the path %j", (text, path) => {
  expect(typedPath(text)).toBe(path);
});

test.each([
  ["~/Videos/trip.mp4", true],
  ["Videos/trip.mp4", true],
  ["./trip.mov", true],
  ["trip.mp4", true],
  ["/home/me/trip.mp4", false],
  ["youtube.com/watch?v=1", false],
  ["https://example.org/a/b.mp4", false],
  ["holiday", false],
])("%j typed is a path that misses its start: %s", (text, relative) => {
  expect(isRelativePath(text)).toBe(relative);
});

test("file addresses of other hosts are no local paths", () => {
  expect(pathOfFileUrl("file://server/share/v.mp4")).toBeNull();
});

test("the window is told from a browser by its user agent", () => {
  expect(inOrvyWindow("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15 Orvy")).toBe(true);
  expect(inOrvyWindow("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/139.0 Safari/537.36")).toBe(false);
  expect(inOrvyWindow("Mozilla/5.0 Orvyx/1")).toBe(false);
});

test("a browser drop names the file and the way on", () => {
  expect(unplacedDropText(["trip.mp4"])).toBe(
    "trip.mp4 can't be opened from a browser tab: the browser keeps where it is to itself. Paste the video's path or a link below, or open Orvy in its own window.",
  );
  expect(unplacedDropText(["a.mp4", "b.mp4"])).toMatch(/^Those files can't be opened from a browser tab: the browser keeps where they are to itself\./);
});
