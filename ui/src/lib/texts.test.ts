import { describe, expect, it } from "vitest";
import { agoText, clockTime, dayLabel, durationText, errorText, fileName, groupLabel, lengthClock, plannedText, sizeText } from "./texts";

describe("clockTime", () => {
  it.each([
    [3725.4, 0, "1:02:05"],
    [65.25, 1, "1:05.3"],
    [59.96, 1, "1:00.0"],
    [7, 0, "0:07"],
    [3600, 2, "1:00:00.00"],
    [-4, 0, "0:00"],
    [Number.NaN, 1, "0:00.0"],
    [Number.POSITIVE_INFINITY, 0, "0:00"],
  ])("clockTime(%s, %s) = %s", (s, d, want) => {
    expect(clockTime(s, d)).toBe(want);
  });
});

describe("durationText", () => {
  it("reads the same whole seconds as the player's clock", () => {
    for (const s of [250.4, 250.5, 250.6, 119.5, 61.49, 60, 3599.6]) {
      const [m, sec] = lengthClock(s).split(":");
      expect(durationText(s)).toBe(`${m}m ${sec}s`);
    }
  });
  it.each([
    [12.34, "12.3s"],
    [12.3, "12.3s"],
    [0.05, "0.0s"],
    [61, "1m 01s"],
    // Never rounded up: a clip made under a minute never reads as one, nor
    // one made under 30 or 90 seconds as 30 or 90.
    [59.68, "59.6s"],
    [59.96, "59.9s"],
    [29.97, "29.9s"],
    [89.7, "1m 29s"],
    [60, "1m 00s"],
    [250.6, "4m 10s"],
    [3599.6, "59m 59s"],
    [3600, "1h 00m"],
    [3725, "1h 02m"],
    [0, "-"],
    [-3, "-"],
    [Number.NaN, "-"],
  ])("durationText(%s) = %s", (s, want) => {
    expect(durationText(s)).toBe(want);
  });
});

describe("lengthClock", () => {
  it.each([
    [250.6, "4:10"],
    [59.96, "0:59"],
    [3725.9, "1:02:05"],
    [Number.NaN, "0:00"],
    [-2, "0:00"],
  ])("lengthClock(%s) = %s", (s, want) => {
    expect(lengthClock(s)).toBe(want);
  });
});

describe("sizeText", () => {
  it.each([
    [null, "-"],
    [0, "-"],
    [1_234_567_890, "1.23 GB"],
    [456_400_000, "456 MB"],
    [12_300, "12 KB"],
    [300, "1 KB"],
  ])("sizeText(%s) = %s", (bytes, want) => {
    expect(sizeText(bytes)).toBe(want);
  });
});

describe("dates", () => {
  const now = new Date(2024, 5, 14, 12, 0, 0); // Friday 14 June 2024, local time

  it.each([
    ["", "-"],
    ["not a time", "-"],
    [new Date(now.getTime() - 60_000), "just now"],
    [new Date(now.getTime() + 60_000), "just now"],
    [new Date(now.getTime() - 5 * 60_000), "5 min ago"],
    [new Date(now.getTime() - 3 * 3600_000 - 10), "3h ago"],
    [new Date(now.getTime() - 3.6 * 86400_000), "4d ago"],
  ])("agoText(%s)", (time, want) => {
    expect(agoText(time, now)).toBe(want);
  });

  it.each([
    [new Date(2024, 5, 14, 0, 5), "Today", "Today"],
    [new Date(2024, 5, 13, 23, 59), "Yesterday", "This week"],
    [new Date(2024, 5, 10, 9, 0), "Monday", "This week"],
    [new Date(2024, 4, 3, 9, 0), "3 May", "May"],
    [new Date(2023, 11, 24, 9, 0), "24 Dec 2023", "December 2023"],
    ["garbage", "Undated", "Undated"],
  ])("dayLabel and groupLabel of %s", (time, day, group) => {
    expect(dayLabel(time, now)).toBe(day);
    expect(groupLabel(time, now)).toBe(group);
  });

  it.each([
    [new Date(2024, 5, 14, 18, 30), "Fri 14 Jun, 18:30"],
    [new Date(2024, 5, 18, 9, 0), "Tue 18 Jun, 09:00"],
    [new Date(2025, 0, 2, 7, 5), "Thu 2 Jan, 07:05"],
    ["garbage", "-"],
  ])("a planned time %s reads by its own day, not today's", (time, want) => {
    expect(plannedText(time)).toBe(want);
  });
});

describe("fileName and errorText", () => {
  it.each([
    ["/home/me/Videos/trip.mp4", "trip.mp4"],
    [String.raw`C:\Videos\trip.mov`, "trip.mov"],
    ["plain", "plain"],
  ])("fileName(%s)", (path, want) => {
    expect(fileName(path)).toBe(want);
  });

  it.each([
    ["Error:   Orvy couldn't do that.", "Orvy couldn't do that."],
    [new Error("Orvy is busy."), "Orvy is busy."],
    ["No Error: here", "No Error: here"],
    [null, ""],
  ])("errorText(%s)", (failure, want) => {
    expect(errorText(failure)).toBe(want);
  });
});
