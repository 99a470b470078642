import { render } from "@testing-library/react";
import { createElement, Fragment, useEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { KeyRegistry, keyName, modalOpen, undoLabel, useShortcuts, type Binding } from "./keys";

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, ...init });
  Object.defineProperty(event, "target", { value: target });
  return event;
}

const bind = (key: string, does: string, extra: Partial<Binding> = {}): Binding => ({
  key,
  does,
  run: vi.fn(),
  ...extra,
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("registering", () => {
  it("a giving-way binding is called and nothing is reported", () => {
    const report = vi.fn();
    const keys = new KeyRegistry(report);
    const yielding = bind("escape", "close the menu", { giveWay: vi.fn() });
    keys.register("menu", () => [yielding]);
    keys.register("editor", () => [bind("escape", "close the editor")]);
    expect(yielding.giveWay).toHaveBeenCalledTimes(1);
    expect(report).not.toHaveBeenCalled();
  });

  it("reports plain clashes of different owners, with the key's name", () => {
    const report = vi.fn();
    const keys = new KeyRegistry(report);
    keys.register("player", () => [bind("escape", "stop")]);
    keys.register("editor", () => [bind("escape", "close")]);
    keys.register("list", () => [bind(" ", "play")]);
    keys.register("grid", () => [bind(" ", "pick", { shift: false })]);
    keys.register("undo", () => [bind("z", "redo", { shift: true })]);
    keys.register("zoom", () => [bind("z", "zoom")]);
    keys.register("later", () => [bind("z", "nothing", { shift: false })]);
    expect(report.mock.calls.map((c) => c[0])).toEqual([
      "[keys] Escape is bound twice: player (stop) and editor (close). Both fire on one press.",
      "[keys] Space is bound twice: list (play) and grid (pick). Both fire on one press.",
      "[keys] Shift+Z is bound twice: undo (redo) and zoom (zoom). Both fire on one press.",
      "[keys] Z is bound twice: zoom (zoom) and later (nothing). Both fire on one press.",
    ]);
  });

  it("a sheet may shadow bindings silently, but not clash inside itself", () => {
    const report = vi.fn();
    const keys = new KeyRegistry(report);
    keys.register("page", () => [bind("escape", "go back")]);
    keys.register("sheet", () => [bind("escape", "close sheet")], true);
    expect(report).not.toHaveBeenCalled();
    keys.register("twice", () => [bind("arrowup", "up"), bind("arrowup", "also up")], true);
    expect(report).toHaveBeenCalledWith(
      "[keys] Arrowup is bound twice: twice (up) and twice (also up). Both fire on one press.",
    );
  });

  it("names keys for reports", () => {
    expect([keyName(" ", false), keyName("arrowleft", false), keyName("k", true)]).toEqual([
      "Space",
      "Arrowleft",
      "Shift+K",
    ]);
  });
});

describe("dispatching", () => {
  it("runs matching bindings, honouring shift and modifier keys", () => {
    const keys = new KeyRegistry(() => undefined);
    const plainJ = bind("j", "back", { shift: false });
    const shiftJ = bind("j", "far back", { shift: true });
    const anyK = bind("k", "pause");
    keys.register("player", () => [plainJ, shiftJ, anyK]);
    keys.dispatch(press("J", { shiftKey: true }));
    keys.dispatch(press("k", { shiftKey: true }));
    keys.dispatch(press("j", { ctrlKey: true }));
    keys.dispatch(press("j", { metaKey: true }));
    expect(plainJ.run).not.toHaveBeenCalled();
    expect(shiftJ.run).toHaveBeenCalledTimes(1);
    expect(anyK.run).toHaveBeenCalledTimes(1);
  });

  it("while typing only runs bindings marked whileTyping", () => {
    const keys = new KeyRegistry(() => undefined);
    const input = document.createElement("input");
    document.body.append(input);
    const escape = bind("escape", "close", { whileTyping: true });
    const space = bind(" ", "play");
    keys.register("sheet-less", () => [escape, space]);
    keys.dispatch(press(" ", {}, input));
    keys.dispatch(press("Escape", {}, input));
    expect(space.run).not.toHaveBeenCalled();
    expect(escape.run).toHaveBeenCalledTimes(1);
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    const inner = document.createElement("span");
    editable.append(inner);
    document.body.append(editable);
    keys.dispatch(press(" ", {}, inner));
    expect(space.run).not.toHaveBeenCalled();
  });

  it("giving-way bindings run only when nothing else matches", () => {
    const keys = new KeyRegistry(() => undefined);
    const fallback = bind("escape", "close popover", { giveWay: () => undefined });
    keys.register("popover", () => [fallback]);
    keys.dispatch(press("Escape"));
    expect(fallback.run).toHaveBeenCalledTimes(1);
    const main = bind("escape", "leave");
    const remove = keys.register("view", () => [main]);
    keys.dispatch(press("Escape"));
    expect(main.run).toHaveBeenCalledTimes(1);
    expect(fallback.run).toHaveBeenCalledTimes(1);
    remove();
    keys.dispatch(press("Escape"));
    expect(fallback.run).toHaveBeenCalledTimes(2);
  });

  it("with sheets open only the newest sheet's bindings count", () => {
    const keys = new KeyRegistry(() => undefined);
    const page = bind("escape", "page");
    const first = bind("escape", "first");
    const second = bind("escape", "second");
    keys.register("page", () => [page]);
    keys.register("first", () => [first], true);
    const closeSecond = keys.register("second", () => [second], true);
    keys.dispatch(press("Escape"));
    closeSecond();
    keys.dispatch(press("Escape"));
    expect([page.run, first.run, second.run].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([
      0, 1, 1,
    ]);
    expect(keys.claims().map((c) => c.owner)).toEqual(["page", "first"]);
  });

  it("a named sheet gathers every registration of its name, whichever registered first", () => {
    const keys = new KeyRegistry(() => undefined);
    const page = bind("k", "page");
    const play = bind("k", "play in the viewer");
    const close = bind("escape", "close the viewer");
    keys.register("page", () => [page]);
    // A player inside a dialog registers before the dialog itself does.
    keys.register("player", () => [play], "viewer");
    const closeViewer = keys.register("viewer", () => [close], "viewer");
    keys.dispatch(press("k"));
    keys.dispatch(press("Escape"));
    expect([page.run, play.run, close.run].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([0, 1, 1]);
    closeViewer();
    keys.dispatch(press("k"));
    expect((play.run as ReturnType<typeof vi.fn>).mock.calls.length).toBe(2);
  });

  it("reads bindings fresh at every press", () => {
    const keys = new KeyRegistry(() => undefined);
    let run = vi.fn();
    keys.register("live", () => [{ key: "a", does: "act", run }]);
    const later = vi.fn();
    run = later;
    keys.dispatch(press("a"));
    expect(later).toHaveBeenCalledTimes(1);
  });
});

describe("sheets in a page", () => {
  it("a sheet that leaves the page after a delay gives Escape back to the one under it as its elements go", async () => {
    const closed: string[] = [];
    function Sheet({ name }: { name: string }) {
      useShortcuts(name, [{ key: "escape", does: `close ${name}`, run: () => closed.push(name) }], true);
      return createElement("div", { "data-sheet": name });
    }
    // The top sheet goes after a timer, as a dialog does after its closing
    // animation: an update React commits outside any input event.
    function Page() {
      const [top, setTop] = useState(true);
      useEffect(() => {
        const timer = setTimeout(() => setTop(false), 0);
        return () => clearTimeout(timer);
      }, []);
      return createElement(
        Fragment,
        null,
        createElement(Sheet, { name: "settings" }),
        top && createElement(Sheet, { name: "report" }),
      );
    }
    const { container } = render(createElement(Page));
    // Escape pressed as soon as the top sheet's element is gone.
    await new Promise<void>((resolve) => {
      const watch = new MutationObserver(() => {
        if (container.querySelector('[data-sheet="report"]')) return;
        watch.disconnect();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
        resolve();
      });
      watch.observe(container, { childList: true, subtree: true });
    });
    expect(closed).toEqual(["settings"]);
  });
});

describe("platform bits", () => {
  it("labels undo for this platform and sees modal dialogs", () => {
    Object.defineProperty(navigator, "platform", { value: "Linux x86_64", configurable: true });
    expect(undoLabel()).toBe("Ctrl+Z");
    Object.defineProperty(navigator, "platform", { value: "MacIntel", configurable: true });
    expect(undoLabel()).toBe("⌘Z");
    delete (navigator as { platform?: string }).platform;
    expect(modalOpen()).toBe(false);
    const dialog = document.createElement("div");
    dialog.setAttribute("aria-modal", "true");
    document.body.append(dialog);
    expect(modalOpen()).toBe(true);
  });
});
