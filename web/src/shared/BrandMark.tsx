// The product mark: a short stroke and a return stroke on a square canvas.
export function BrandMark({ size = 'md' }: { size?: 'md' | 'sm' }) {
  return (
    <span className={`tarrow-mark${size === 'sm' ? ' tarrow-mark--sm' : ''}`} aria-hidden="true">
      <svg className="tarrow-mark__glyph" viewBox="0 0 48 48" focusable="false">
        <path d="M15 17h15" />
        <path className="tarrow-mark__return-line" d="M30 17a7 7 0 0 1 0 14H19" />
      </svg>
    </span>
  );
}
