import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../host/ipc", () => ({ invoke: (...args: unknown[]) => invoke(...args), listen: vi.fn() }));

import { clearErrors, recordError } from "../../api/errors";
import { canSend, disclosure, Report, sendWaits } from "./Report";

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation(async (command: string) =>
    command === "about_this_orvy" ? { version: "0.3.8", os: "linux", arch: "x86_64" } : null,
  );
  clearErrors();
  recordError("library: Orvy couldn't read the library.");
  recordError("health: no answer");
});
afterEach(() => {
  document.body.innerHTML = "";
});

const sentReport = () => invoke.mock.calls.find(([c]) => c === "report_problem")?.[1];

describe("problem report", () => {
  it.each([
    ["ab", "", false],
    ["abc", "", true],
    ["abc", "me@example", false],
    ["abc", "me@example.org", true],
    ["abc", "me @x.org", false],
  ])("message %j with address %j can be sent: %s", (message, email, ok) => {
    expect(canSend(message, email)).toBe(ok);
  });

  it.each([
    ["", 0, "Sends your words, your Orvy's version. Never your video."],
    ["a@b.c", 1, "Sends your words, your address, your Orvy's version and its last error. Never your video."],
    ["", 3, "Sends your words, your Orvy's version and its last 3 errors. Never your video."],
  ])("says what is sent", (email, n, text) => {
    expect(disclosure(email, n)).toBe(text);
  });

  it("is a dialog named for what it is, and says why Send waits for a malformed address", () => {
    render(<Report where="Projects" ai="off" onClose={() => {}} />);
    screen.getByRole("dialog", { name: "Report a problem" });
    fireEvent.change(screen.getByRole("textbox", { name: "What went wrong" }), { target: { value: "It froze." } });
    const email = screen.getByRole("textbox", { name: "Your email address, if you'd like a reply" });
    fireEvent.change(email, { target: { value: "me@example" } });
    const send = screen.getByRole("button", { name: "Send to Orvy" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    const reason = "Send waits for a whole email address, like name@example.org, or for none.";
    screen.getByText(reason);
    expect(email.getAttribute("aria-invalid")).toBe("true");
    expect(send.title).toBe(reason);
    fireEvent.change(email, { target: { value: "me@example.org" } });
    expect(screen.queryByText(reason)).toBeNull();
    expect(send.disabled).toBe(false);
    expect(sendWaits("ab", "")).toBe("Send waits for a few words about what happened.");
  });

  it("sends a problem with the recorded errors, and says thanks", async () => {
    render(<Report where="Projects" ai="off" onClose={() => {}} />);
    fireEvent.change(screen.getByRole("textbox", { name: "What went wrong" }), { target: { value: "  It froze.  " } });
    fireEvent.change(screen.getByRole("textbox", { name: "Your email address, if you'd like a reply" }), { target: { value: "me@example.org" } });
    fireEvent.click(screen.getByRole("button", { name: "Send to Orvy" }));
    await screen.findByText("Sent. Thank you.");
    expect(screen.getByText("A person reads every one. If we need to ask anything, we'll write to me@example.org.")).toBeTruthy();
    expect(sentReport()).toEqual({
      kind: "problem",
      message: "It froze.",
      email: "me@example.org",
      place: "Projects",
      ai: "off",
      errors: ["library: Orvy couldn't read the library.", "health: no answer"],
    });
  });

  it.each([
    ["an idea", (/* choose idea */) => fireEvent.click(screen.getByRole("button", { name: "An idea" }))],
    [
      "an unticked box",
      () => {
        fireEvent.click(screen.getByRole("button", { name: "See it" }));
        fireEvent.click(screen.getByRole("checkbox", { name: "Include what Orvy last tripped on" }));
      },
    ],
  ])("%s sends no errors", async (_name, act) => {
    render(<Report where="Settings" ai="own key" onClose={() => {}} />);
    act();
    fireEvent.change(screen.getByRole("textbox", { name: /What went wrong|Your idea/ }), { target: { value: "More colours" } });
    fireEvent.click(screen.getByRole("button", { name: "Send to Orvy" }));
    await waitFor(() => expect(sentReport()).toBeDefined());
    expect(sentReport().errors).toEqual([]);
  });

  it("a failed send keeps the words and names the address to write to", async () => {
    invoke.mockImplementation(async (command: string) => {
      if (command === "report_problem") throw "Orvy's server couldn't be reached, so that wasn't sent.";
      return null;
    });
    render(<Report where="Library" ai="off" onClose={() => {}} />);
    fireEvent.change(screen.getByRole("textbox", { name: "What went wrong" }), { target: { value: "It froze." } });
    fireEvent.click(screen.getByRole("button", { name: "Send to Orvy" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Orvy's server couldn't be reached, so that wasn't sent. You can also write to hello@orvy.app.",
    );
    expect((screen.getByRole("textbox", { name: "What went wrong" }) as HTMLTextAreaElement).value).toBe("It froze.");
  });
});
