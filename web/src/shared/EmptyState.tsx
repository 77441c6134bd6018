import type { ReactNode } from 'react';

export function EmptyState({ eyebrow, title, description, action }: { eyebrow?: string; title: string; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="ui-empty-state">
      {eyebrow !== undefined && <p className="eyebrow">{eyebrow}</p>}
      <strong className="ui-empty-state__title">{title}</strong>
      {description !== undefined && <p className="ui-empty-state__text">{description}</p>}
      {action}
    </div>
  );
}
