// The styled clip preview: plays a stretch of a video's proxy as the saved
// clip will look — cropped to its shape, with its captions word by word, its
// hook line, logo, progress bar and end card drawn where the renderer draws
// them, b-roll notes, zooms at sentence starts and the music under the voice.
//
// Props (every time in seconds):
//   style     the effective look (stores/look: useClipLook), or any clip style
//   aspect    the frame's width ÷ height (lib/look frameAspect(style.format, …))
//   width     the frame's width in pixels; its height is width ÷ aspect, rounded
//   proxyPath the prepared proxy, or null
//   growing   {fileHash, durationS} to play the proxy while it is still being
//             written (no proxyPath yet), or null
//   poster    the clip's poster as its list gives it ({path, cx, looked}), or null:
//             shown until the video plays, and the centre "follow" framing aims at
//   frames    the video's thumbnail strip ({strip, image}), or null: where there
//             is no poster, the blurred copy around a whole picture is its
//             frame at the time shown
//   sourceAspect  the video's width ÷ height when known before it loads
//   startS, endS  the clip in source time
//   words     [{text, startS, endS}] in seconds from the clip's start (source time)
//   title     the hook line, or null
//   onTime    told the source time on every frame while playing, null once it stops
//   still     the clip-relative time shown while paused after a change (default 0)
//   broll     [{startS, endS, what}] stock shots, seconds from the clip's start
//   bare      no play badge
//   cuts      cut-out ranges in source time, skipped as it plays
//   music     {url, spans, level, voice, duck} from lib/look musicPlan, or null
//   showCard  shows the end card
//   label     what the frame is called to assistive technology
// Handle (ref): show(t) pauses at source time t; playFrom(t) plays from t when
// it lies in the clip; toggle() plays or pauses, from the start when outside.

import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from "react";
import { api } from "../../../api/commands";
import { assetUrl } from "../../../api/assets";
import { Picture } from "../../../components/Picture";
import { GrowingPlayer } from "../../../components/GrowingPlayer";
import { playOrMute } from "../../../components/playback";
import {
  aimCentre,
  brandApplied,
  captionAt,
  captionGroups,
  blockBackground,
  captionLayout,
  captionLines,
  captionShrink,
  captionText,
  captionTopUnderHook,
  drawnHighlight,
  drawsLogo,
  END_CARD_S,
  endCardText,
  endsOnCard,
  FILL,
  fillPlacement,
  fillsAround,
  fittedText,
  HOOK_S,
  madeLength,
  madeTime,
  musicEnvelope,
  overlayLayout,
  punchInsApply,
  punchInScale,
  punchInTimes,
  skipCutOut,
  videoPlacement,
  voiceAt,
  wordLit,
  wordsInMadeTime,
  type ClipStyle,
  type Range,
  type Word,
} from "../../../lib/look";
import { tileStyle, type StripGeometry } from "../../../lib/strips";
import { effectiveVolume, useLogoHeld, useSharedVolume } from "../../../stores/look";
import { usePreviewFailure } from "../../../stores/media";
import "./look.css";

export type PreviewMusic = { url: string | null; spans: Range[]; level: number; voice: number; duck: boolean };
export type BrollShot = { startS: number; endS: number; what: string };

export type StyledPreviewHandle = {
  show: (t: number) => void;
  playFrom: (t: number) => void;
  toggle: () => void;
};

export type StyledPreviewProps = {
  style: ClipStyle;
  aspect: number;
  width: number;
  proxyPath?: string | null;
  growing?: { fileHash: string; durationS: number } | null;
  poster?: { path?: string | null; cx?: number | null; looked?: boolean } | null;
  frames?: { strip: StripGeometry; image: string } | null;
  sourceAspect?: number | null;
  startS: number;
  endS: number;
  words?: readonly Word[];
  title?: string | null;
  onTime?: (t: number | null) => void;
  still?: number;
  broll?: readonly BrollShot[];
  bare?: boolean;
  cuts?: readonly Range[];
  music?: PreviewMusic | null;
  showCard?: boolean;
  label?: string;
  ref?: Ref<StyledPreviewHandle>;
};

const NO_WORDS: readonly Word[] = [];
const NO_RANGES: readonly Range[] = [];
const NO_SHOTS: readonly BrollShot[] = [];

let measurer: CanvasRenderingContext2D | null | undefined;

/** Text widths in the caption font; null where the page cannot measure text. */
function measure(texts: readonly string[], font: string): number[] | null {
  if (measurer === undefined) {
    try {
      measurer = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      measurer = null;
    }
  }
  if (!measurer) return null;
  measurer.font = font;
  return texts.map((t) => measurer!.measureText(t).width);
}

/** Widths of texts in the bold font of the hook line and end card, at an em. */
const measureBold = (texts: string[], em: number) => measure(texts, `700 ${em}px "DejaVu Sans"`);

/**
 * A caption's words in lines, broken where the renderer breaks them, and how
 * much smaller it is drawn so that its widest word fits (one line at full
 * size where text cannot be measured).
 */
function lineBreaks(words: readonly Word[], said: number, layout: ReturnType<typeof captionLayout>, width: number): { lines: number[][]; scale: number } {
  const all = words.map((_, i) => i);
  const font = `${layout.bold ? 700 : 400} ${layout.fontPx}px "DejaVu Sans"`;
  const sizes = measure([...words.map((w) => captionText(w.text, layout.style)), " "], font);
  if (!sizes) return { lines: [all], scale: 1 };
  const space = sizes.pop()!;
  const room = width - 2 * layout.marginH;
  // The word popping out is drawn larger, and takes more room; so may any word being said.
  const scale = captionShrink(layout.style === "pop" ? sizes.map((w) => w * 1.12) : sizes, layout.outline, room);
  const widths = sizes.map((w, i) => (layout.style === "pop" && i === said ? w * 1.12 : w) * scale);
  return { lines: captionLines(widths, space * scale, room), scale };
}

export function StyledPreview(props: StyledPreviewProps) {
  const { style: given, aspect, width, proxyPath = null, growing = null, poster = null, frames = null, startS, endS, title = null, still = 0, bare = false, showCard = false } = props;
  const words = props.words ?? NO_WORDS;
  const cuts = props.cuts ?? NO_RANGES;
  const broll = props.broll ?? NO_SHOTS;
  const music = props.music ?? null;
  const style = useMemo(() => brandApplied(given), [given]);
  const height = Math.round(width / aspect);

  const video = useRef<HTMLVideoElement>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const onTime = useRef(props.onTime);
  onTime.current = props.onTime;

  const [videoAspect, setVideoAspect] = useState<number | null>(null);
  const [posterAspect, setPosterAspect] = useState<number | null>(null);
  const [playing, setPlaying] = useState(false);
  const [at, setAt] = useState(startS + still);
  const [cardShowing, setCardShowing] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [readyS, setReadyS] = useState(0);
  const volume = useSharedVolume();

  const growingHash = growing?.fileHash ?? "";
  const failure = usePreviewFailure(growingHash);
  const fromGrowing = !proxyPath && !!growing;
  const playableUntil = growing ? Math.min(endS, growing.durationS - 0.5) : endS;
  const playable = !!proxyPath || (fromGrowing && readyS > 0 && readyS >= playableUntil);
  const hasVideo = !!proxyPath || fromGrowing;

  // ---- the clock of the made clip ----
  const madeLen = madeLength(startS, endS, cuts);
  const made = madeTime(at, startS, cuts);
  const madeWords = useMemo(() => wordsInMadeTime(words, startS, cuts), [words, startS, cuts]);
  const groups = useMemo(() => captionGroups(madeWords, style.captions), [madeWords, style.captions]);
  const zooms = useMemo(() => punchInTimes(madeWords, madeLen), [madeWords, madeLen]);

  // ---- the source ----
  const src = proxyPath ? `${assetUrl(proxyPath)}#t=${startS.toFixed(3)}` : undefined;
  const stillRef = useRef(still);
  stillRef.current = still;
  const resume = useRef<{ t: number; play: boolean } | null>(null);

  useLayoutEffect(() => {
    const v = video.current;
    // A web view without media-source buffers keeps showing the poster.
    if (!v || !fromGrowing || !growing || typeof MediaSource === "undefined") return;
    setReadyS(0);
    const player = new GrowingPlayer(v, (offset, max) => api.growingPreview(growing.fileHash, offset, max), growing.durationS, setReadyS);
    return () => player.stop();
    // The player is made again only for another file.
  }, [fromGrowing, growingHash]); // eslint-disable-line react-hooks/exhaustive-deps

  // A change of source, start or end pauses and shows the still; a proxy that
  // replaces the growing preview carries on where it was.
  const lastSource = useRef<{ proxy: string | null; start: number; end: number } | null>(null);
  useEffect(() => {
    const v = video.current;
    const before = lastSource.current;
    lastSource.current = { proxy: proxyPath, start: startS, end: endS };
    if (!v) return;
    const carried = before && before.proxy === null && proxyPath && before.start === startS && before.end === endS ? resume.current : null;
    const seek = (t: number) => {
      if (v.readyState >= 1) v.currentTime = t;
      else v.addEventListener("loadedmetadata", () => (v.currentTime = t), { once: true });
    };
    setCardShowing(false);
    if (carried && carried.t >= startS && carried.t < endS) {
      seek(carried.t);
      setAt(carried.t);
      if (carried.play) void playOrMute(v);
      return;
    }
    v.pause();
    const t = startS + Math.max(0, stillRef.current);
    seek(t);
    setAt(t);
    onTime.current?.(null);
  }, [proxyPath, startS, endS]);

  // ---- playing ----
  const cardTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const endCard = endsOnCard(style);

  const backToStart = useCallback(() => {
    const v = video.current;
    setCardShowing(false);
    if (v) v.currentTime = startS;
    setAt(startS);
  }, [startS]);

  useEffect(() => () => {
    if (cardTimer.current) clearTimeout(cardTimer.current);
  }, []);

  // The clip has played to its end (or the video ran out first): the end card, then back to the start.
  const finish = useCallback(() => {
    const v = video.current;
    v?.pause();
    onTime.current?.(null);
    if (cardTimer.current) clearTimeout(cardTimer.current);
    if (endCard) {
      setCardShowing(true);
      cardTimer.current = setTimeout(backToStart, END_CARD_S * 1000);
    } else backToStart();
  }, [endCard, backToStart]);

  const frameTick = useCallback(() => {
    const v = video.current;
    if (!v) return;
    let t = v.currentTime;
    const skip = skipCutOut(t, cuts);
    if (skip !== null) {
      v.currentTime = skip;
      t = skip;
    }
    if (t >= endS || v.ended) {
      finish();
      return;
    }
    resume.current = { t, play: !v.paused };
    setAt(t);
    onTime.current?.(t);
  }, [cuts, endS, finish]);

  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function step() {
      frameTick();
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, frameTick]);

  const inClip = (t: number) => t >= startS - 0.05 && t < endS - 0.05;
  const handle: StyledPreviewHandle = {
    show: (t) => {
      const v = video.current;
      if (cardTimer.current) clearTimeout(cardTimer.current);
      setCardShowing(false);
      if (!v) return setAt(t);
      v.pause();
      v.currentTime = t;
      setAt(t);
    },
    playFrom: (t) => {
      const v = video.current;
      if (!v || !playable || !inClip(t)) return;
      if (cardTimer.current) clearTimeout(cardTimer.current);
      setCardShowing(false);
      v.currentTime = Math.max(startS, t);
      void playOrMute(v);
    },
    toggle: () => {
      const v = video.current;
      if (!v || !playable) return;
      if (!v.paused) return v.pause();
      if (cardTimer.current) clearTimeout(cardTimer.current);
      setCardShowing(false);
      if (!inClip(v.currentTime)) v.currentTime = startS;
      void playOrMute(v);
    },
  };
  const handleRef = useRef(handle);
  handleRef.current = handle;
  useImperativeHandle(
    props.ref,
    () => ({ show: (t) => handleRef.current.show(t), playFrom: (t) => handleRef.current.playFrom(t), toggle: () => handleRef.current.toggle() }),
    [],
  );

  // ---- sound: the voice at its level, the music under it ----
  const saying = voiceAt(madeWords, made);
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    v.volume = Math.min(1, effectiveVolume(volume) * (music?.voice ?? 1));
    v.muted = volume.muted;
  }, [volume, music?.voice]);
  useEffect(() => {
    const a = audio.current;
    if (!a || !music?.url || music.spans.length === 0) return;
    const pos = made - music.spans[0][0];
    if (!playing || pos < 0) {
      a.pause();
      return;
    }
    const length = Number.isFinite(a.duration) && a.duration > 0 ? a.duration : null;
    const want = length ? pos % length : pos;
    if (Math.abs(a.currentTime - want) > 0.3) a.currentTime = want;
    a.volume = Math.min(1, Math.max(0, effectiveVolume(volume) * music.level * musicEnvelope(made, music.spans) * (music.duck && saying ? 0.5 : 1)));
    if (a.paused) void a.play().catch(() => {});
  }, [made, playing, music, volume, saying]);

  // ---- framing ----
  const shownAspect = videoAspect ?? posterAspect ?? props.sourceAspect ?? aspect;
  const cx = aimCentre(style.frame, poster);
  const place = videoPlacement(aspect, shownAspect, style.frame, cx);
  const zoom = style.punchIns && punchInsApply(aspect, shownAspect, style.frame) ? punchInScale(zooms, made) : 1;
  const pictureStyle = {
    left: place.left * width,
    top: place.top * height,
    width: place.width * width,
    height: place.height * height,
  };

  // ---- overlays ----
  const card = (cardShowing || showCard) && endCard;
  const caption = style.captions === "none" || card ? null : captionAt(groups, made, madeLen);
  const layout = captionLayout(style, width, height);
  const over = overlayLayout(style, width, height);
  const colour = drawnHighlight(style.highlight);
  const logoHeld = useLogoHeld(typeof style.logo === "string" ? style.logo : null);
  const logo = drawsLogo(style) && !logoHeld ? assetUrl(String(style.logo)) : undefined;
  const corner = String(style.logoCorner);
  const hookLine = style.hook && title?.trim() ? [...title.trim().replace(/\s+/g, " ")].slice(0, 120).join("") : "";
  const textRoom = width - 2 * over.textMargin;
  const hook = useMemo(() => (hookLine ? fittedText(hookLine, over.textEm, textRoom, measureBold) : null), [hookLine, over.textEm, textRoom]);
  const endLine = endCardText(style);
  const end = useMemo(() => (endLine ? fittedText(endLine, over.textEm, textRoom, measureBold) : null), [endLine, over.textEm, textRoom]);
  const captionLaid = caption ? lineBreaks(caption.words, caption.said, layout, width) : null;
  const hookShows = !!hook && made < HOOK_S;
  // Middle captions step down under a hook line in the middle while it shows.
  const underHook =
    hookShows && hook && over.hookTop === "middle" && layout.anchor === "centre" && style.captionPlace === "middle"
      ? captionTopUnderHook(layout, height * 0.4 + (hook.lines.length * over.textLine) / 2 + over.hookPad)
      : null;
  const shots = broll.filter((b) => made >= b.startS && made < b.endS);
  const percent = growing && growing.durationS > 0 ? Math.min(99, Math.floor((readyS / growing.durationS) * 100)) : null;
  const posterUrl = poster?.path ? assetUrl(poster.path) : undefined;
  const fill = fillsAround(aspect, shownAspect, style.frame) ? fillPlacement(aspect, shownAspect) : null;
  const fillStyle = fill
    ? {
        left: fill.left * width,
        top: fill.top * height,
        width: fill.width * width,
        height: fill.height * height,
        filter: `blur(${FILL.blurShare * width}px) brightness(${FILL.brightness})`,
      }
    : undefined;

  return (
    <div
      className={`styled-preview${hasVideo ? "" : " is-empty"}`}
      style={{ width, height }}
      role="group"
      aria-label={props.label ?? "The clip as it will look"}
      data-caption-anchor={layout.anchor}
    >
      <div className="styled-picture" style={{ transform: zoom !== 1 ? `scale(${zoom})` : undefined }}>
        {fill && posterUrl && (
          <Picture className="styled-fill" data-testid="preview-fill" path={poster?.path} alt="" style={fillStyle} />
        )}
        {fill && !posterUrl && frames && (
          <span className="styled-fill" data-testid="preview-fill" style={{ ...tileStyle(frames.strip, frames.image, at), ...fillStyle }} />
        )}
        {posterUrl && !loaded && (
          <Picture className="styled-media" path={poster?.path} alt="" style={pictureStyle} onLoad={(e) => setPosterAspect(e.currentTarget.naturalWidth / e.currentTarget.naturalHeight || null)} />
        )}
        {hasVideo && (
          <video
            ref={video}
            className="styled-media"
            src={src}
            style={{ ...pictureStyle, visibility: loaded && (playable || !fromGrowing) ? "visible" : "hidden" }}
            playsInline
            preload="auto"
            onLoadedMetadata={(e) => setVideoAspect(e.currentTarget.videoWidth / e.currentTarget.videoHeight || null)}
            onLoadedData={() => setLoaded(true)}
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
            onSeeked={(e) => setAt(e.currentTarget.currentTime)}
            onEnded={finish}
          />
        )}
      </div>
      {music?.url && <audio ref={audio} src={music.url} loop preload="auto" />}

      {!card && (
        <>
          {hook && hookShows && (
            <div
              className="styled-hook"
              data-testid="preview-hook"
              style={{
                fontSize: hook.em,
                lineHeight: `${over.textLine}px`,
                top: over.hookTop === "middle" ? height * 0.4 : over.hookTop + over.hookPad,
                transform: over.hookTop === "middle" ? "translate(-50%, -50%)" : "translateX(-50%)",
                ["--pad" as string]: `${over.hookPad}px`,
              }}
            >
              {hook.lines.map((line, i) => (
                <span key={i}>
                  {i > 0 && <br />}
                  <span className="styled-hook-line">
                    <span className="styled-hook-ink">{line}</span>
                  </span>
                  {i + 1 < hook.lines.length ? " " : ""}
                </span>
              ))}
            </div>
          )}
          {caption && captionLaid && (
            <div
              className={`styled-captions is-${layout.style}`}
              data-testid="preview-captions"
              style={{
                left: layout.marginH,
                right: layout.marginH,
                ...(underHook !== null
                  ? { top: underHook }
                  : layout.anchor === "top"
                    ? { top: layout.marginV }
                    : layout.anchor === "bottom"
                      ? { bottom: layout.marginV }
                      : { top: layout.centreY, transform: "translateY(-50%)" }),
                fontSize: layout.fontPx * captionLaid.scale,
                lineHeight: `${layout.lineHeightPx * captionLaid.scale}px`,
                fontWeight: layout.bold ? 700 : 400,
                color: layout.letters,
                ["--outline" as string]: `${layout.outline * 2}px`,
                textShadow: layout.shadow ? `${layout.shadow}px ${layout.shadow}px 0 rgb(0 0 0 / 50%)` : undefined,
              }}
            >
              {captionLaid.lines.map((line) => (
                <div key={line[0]} className="styled-line">
                  <span className={layout.boxed ? "styled-box" : undefined} style={layout.boxed ? { padding: `0 ${layout.boxPad}px`, background: blockBackground(layout) } : undefined}>
                    {line.map((i) => {
                      const w = caption.words[i];
                      const lit = wordLit(layout.style, i, caption.said);
                      return (
                        <span key={`${w.startS}-${i}`} className={lit ? "is-lit" : undefined} style={lit ? { color: colour, fontSize: layout.style === "pop" ? "1.12em" : undefined } : undefined}>
                          {i > 0 ? " " : ""}
                          {captionText(w.text, layout.style)}
                        </span>
                      );
                    })}
                  </span>
                </div>
              ))}
            </div>
          )}
          {shots.map((b) => (
            <div key={`${b.startS}-${b.what}`} className="styled-broll">
              <span className="label">B-roll</span> {b.what}
            </div>
          ))}
          {style.progressBar && (
            <div className="styled-bar" style={{ height: over.barHeight, background: colour, width: `${madeLen > 0 ? Math.min(1, made / madeLen) * 100 : 0}%` }} />
          )}
          {logo && (
            <img
              className="styled-logo"
              src={logo}
              alt=""
              style={{
                width: over.logoWidth,
                [corner.startsWith("top") ? "top" : "bottom"]: over.logoMargin,
                [corner.endsWith("left") ? "left" : "right"]: over.logoMargin,
              }}
            />
          )}
        </>
      )}
      {card && (
        <div className="styled-card" aria-label="The end card">
          {logo && <img className="styled-card-logo" src={logo} alt="" style={{ width: over.cardLogoWidth, top: over.cardLogoY }} />}
          {end && (
            <p style={{ fontSize: end.em, lineHeight: `${over.textLine}px`, top: height * (logo ? 0.62 : 0.5) }}>
              {end.lines.map((line, i) => (
                <span key={i}>
                  {i > 0 && <br />}
                  {line}
                  {i + 1 < end.lines.length ? " " : ""}
                </span>
              ))}
            </p>
          )}
        </div>
      )}

      {fromGrowing && !playable && (
        <p className="styled-note">{failure ? `The preview could not be made. ${failure}` : `Still making the preview${percent !== null && readyS > 0 ? ` · ${percent}% ready` : ""}`}</p>
      )}
      {!bare && hasVideo && playable && !playing && !card && (
        <button type="button" className="styled-play" aria-label="Play the clip" onClick={() => handle.toggle()}>
          <svg viewBox="0 0 20 20" width="22" height="22" aria-hidden="true">
            <path d="M6 4l10 6-10 6z" fill="currentColor" />
          </svg>
        </button>
      )}
      {!bare && hasVideo && playing && <button type="button" className="styled-pause" aria-label="Pause the clip" onClick={() => handle.toggle()} />}
    </div>
  );
}
