export function RatioBar({ value, label }: { value: number; label?: string }) {
  const ratio = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true as const };
  return (
    <span className="ui-ratio-bar" {...a11y}>
      <span className="ui-ratio-bar__fill" style={{ width: `${ratio * 100}%` }} />
    </span>
  );
}
