import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";

vi.mock("../host/ipc", () => ({ invoke: vi.fn() }));

import { Picture, picturesRenewed } from "./Picture";

afterEach(() => {
  document.body.innerHTML = "";
});

test("a picture whose file is gone gives way to its stand-in, and tries again once such files are made again", () => {
  const missing = vi.fn();
  const { container } = render(<Picture path="/work/media/h/posters/1-2.jpg" alt="" fallback={<span className="stand-in">0:01</span>} onMissing={missing} />);
  const first = container.querySelector("img")!;
  expect(first.getAttribute("src")).toContain("1-2.jpg");
  fireEvent.error(first);
  expect(container.querySelector("img")).toBeNull();
  expect(container.querySelector(".stand-in")?.textContent).toBe("0:01");
  expect(missing).toHaveBeenCalledTimes(1);

  act(() => picturesRenewed());
  const again = container.querySelector("img")!;
  expect(again).not.toBeNull();
  // Another address, so a failed load is not answered from the cache.
  expect(again.getAttribute("src")).not.toBe(first.getAttribute("src"));
  fireEvent.error(again);
  expect(container.querySelector("img")).toBeNull();
  expect(missing).toHaveBeenCalledTimes(2);
});

test("a picture that loads is left alone when others are made again; one without a file shows its stand-in", () => {
  const { container } = render(
    <>
      <Picture path="/work/media/h/posters/3-4.jpg" alt="" />
      <Picture path={null} alt="" fallback={<span className="stand-in" />} />
    </>,
  );
  const shown = container.querySelector("img")!;
  const src = shown.getAttribute("src");
  act(() => picturesRenewed());
  expect(container.querySelector("img")!.getAttribute("src")).toBe(src);
  expect(container.querySelectorAll(".stand-in")).toHaveLength(1);
});
