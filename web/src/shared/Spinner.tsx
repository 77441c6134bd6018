export function Spinner({ className }: { className?: string }) {
  return <span className={['ui-spinner', className].filter(Boolean).join(' ')} aria-hidden="true" />;
}
