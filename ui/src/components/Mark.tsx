// Orvy's mark, as on the window icon: a rounded square holding a ring around a
// dot, the moment Orvy finds.

export function Mark({ size = 28, title }: { size?: number; title?: string }) {
  return (
    <svg
      className="mark"
      width={size}
      height={size}
      viewBox="0 0 32 32"
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
    >
      <rect x="1" y="1" width="30" height="30" rx="7" fill="var(--color-mark)" />
      <circle cx="16" cy="16" r="7.8" fill="none" stroke="#f4f0fa" strokeWidth="3" />
      <circle cx="16" cy="16" r="2.8" fill="var(--color-fern)" />
    </svg>
  );
}
