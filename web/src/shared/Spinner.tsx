export function Spinner({ className }: { className?: string }) {
  return <span className={['px-loading-spinner', className].filter(Boolean).join(' ')} aria-hidden="true" />;
}
