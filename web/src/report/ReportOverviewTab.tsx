// The Overview tab: what kind of work the recorded edits were.
import { Button } from '../shared/Button';
import { plural, workSummary, type Report } from './reportModel';
import type { EvidenceRequest } from './EvidenceDialog';
import { reportTexts as T } from './texts';

export function ReportOverviewTab({ report, scopeLabel, onEvidence }: {
  report: Report;
  scopeLabel: string;
  onEvidence: (request: EvidenceRequest) => void;
}) {
  const summary = workSummary(report.items, 'en-US');
  return (
    <section className="report-card report-summary" aria-labelledby="report-summary-title">
      <p className="report-card__eyebrow">{T.workSummary} · {scopeLabel}</p>
      <h2 id="report-summary-title" className="report-summary__title">{summary.title}</h2>
      <p className="report-summary__text">{summary.description}</p>
      {summary.supportingIds.length > 0 && (
        <Button
          onClick={() =>
            onEvidence({ title: summary.title, subtitle: `${plural(summary.supportingIds.length, 'captured edit')}`, ids: summary.supportingIds })
          }
        >
          {T.seeSupporting}
        </Button>
      )}
    </section>
  );
}
