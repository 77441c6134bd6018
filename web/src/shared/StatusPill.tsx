export function StatusPill({ label, live }: { label: string; live: boolean }) {
  return (
    <span
      role="status"
      aria-live="polite"
      aria-label={label}
      title={label}
      className={`ui-status ${live ? 'is-connected' : 'is-offline'}`}
    >
      <span className="ui-status__dot" aria-hidden="true" />
      <span className="ui-status__label">{label}</span>
    </span>
  );
}
