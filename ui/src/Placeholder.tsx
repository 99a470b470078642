// The calm first screen the page shows while the rest of the interface is built.

export function Placeholder() {
  return (
    <main className="placeholder">
      <h1 className="placeholder-name">Orvy</h1>
      <p className="placeholder-line">Find the decisive moments in long video.</p>
    </main>
  );
}
