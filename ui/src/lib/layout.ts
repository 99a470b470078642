// Sizes that follow the window.

import { useEffect, useState } from "react";

export type Viewport = { width: number; height: number };

function currentViewport(): Viewport {
  if (typeof window === "undefined") return { width: 1280, height: 800 };
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The window's size, updated at most once per animation frame after a resize. */
export function useViewport(): Viewport {
  const [viewport, setViewport] = useState(currentViewport);
  useEffect(() => {
    let frame: number | null = null;
    const onResize = () => {
      if (frame !== null) return;
      frame = requestAnimationFrame(() => {
        frame = null;
        const next = currentViewport();
        setViewport((old) => (old.width === next.width && old.height === next.height ? old : next));
      });
    };
    window.addEventListener("resize", onResize);
    onResize();
    return () => {
      window.removeEventListener("resize", onResize);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, []);
  return viewport;
}

/** The widest a page's content runs. */
/** The top of the area `element` can be seen in: its nearest scrolling ancestor's top, else the window's. */
export function visibleTop(element: Element): number {
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const overflow = getComputedStyle(parent).overflowY;
    if (overflow !== "visible") return Math.max(0, parent.getBoundingClientRect().top);
  }
  return 0;
}

export function pageWidth(viewport: Viewport): number {
  const base = viewport.width >= 2300 ? 2200 : viewport.width >= 1720 ? 1800 : 1560;
  return Math.min(base, viewport.width - 64);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The width of a video preview of the given aspect (width ÷ height). */
export function previewWidth(aspect: number, viewport: Viewport): number {
  const h = viewport.height - 330;
  const page = pageWidth(viewport);
  if (aspect < 0.8) return Math.round(clamp(h * aspect, 340, 560));
  if (aspect < 1.2) return Math.round(clamp(Math.min(h * aspect, 0.42 * page), 400, 760));
  return Math.round(clamp(Math.min(h * aspect, 0.55 * page), 520, 1100));
}

/** How much larger the layout draws on very wide windows. */
export function layoutScale(viewport: Viewport): number {
  if (viewport.width >= 2300) return 1.45;
  if (viewport.width >= 1720) return 1.2;
  return 1;
}
