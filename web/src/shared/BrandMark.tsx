// The product mark: a short stroke and a return stroke on a square canvas.
export function BrandMark({ size = 'md' }: { size?: 'md' | 'sm' }) {
  const px = size === 'sm' ? 20 : 32;
  return (
    <svg className={`brand-mark brand-mark--${size}`} width={px} height={px} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <rect x="1" y="1" width="30" height="30" rx="8" className="brand-mark__canvas" />
      <path d="M9 11h11a4 4 0 0 1 0 8H12" className="brand-mark__stroke" fill="none" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}
