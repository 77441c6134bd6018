import type { ReactNode } from 'react';

export function EmptyState({ title, description, action }: { title: string; description?: ReactNode; action?: ReactNode }) {
  return (
    <div className="ui-empty-state">
      <strong className="ui-empty-state__title">{title}</strong>
      {description !== undefined && <p className="ui-empty-state__text">{description}</p>}
      {action}
    </div>
  );
}
