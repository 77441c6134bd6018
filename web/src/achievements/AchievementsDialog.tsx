// The Achievements dialog: the shelf, hours logged, up next, the three
// ladders, the final achievement and every badge by group.
import { useId } from 'react';
import { ModalDialog } from '../shared/ModalDialog';
import {
  dialogHours,
  earnedDate,
  groupLabels,
  ladders,
  masterHours,
  progressLine,
  progressRatio,
  seriesLabels,
  shelf,
  shelfLabel,
  toGo,
  upNext,
  type Achievement,
  type Group,
  type Ladder,
} from './achievementsModel';
import { Emblem } from './Emblem';
import type { EarnedMap } from './earnedStore';

export const achievementsNote =
  "Hours logged counts how long your sets were open with Tarrow listening, like a game's playtime. The Log counts only the stretches you were making edits. Turn achievements off in Settings.";

const badgeGroups: readonly Group[] = ['time', 'projects', 'versions', 'sound', 'main'];
const fmt = (n: number) => n.toLocaleString();

function Bar({ ratio }: { ratio: number }) {
  return (
    <span className="achievement-bar" aria-hidden="true">
      <span className="achievement-bar__fill" style={{ width: `${Math.min(1, Math.max(0, ratio)) * 100}%` }} />
    </span>
  );
}

function earnedText(x: Achievement, earnedAt: EarnedMap, nowMs: number): string {
  const at = earnedAt[x.id];
  return at !== undefined ? `Earned ${earnedDate(at, nowMs)}` : 'Earned';
}

function LadderView({ ladder }: { ladder: Ladder }) {
  const { series, steps, next } = ladder;
  const unit = series === 'hours' ? 'h' : '';
  const first = steps[0];
  let readout;
  if (series === 'streak') {
    const target = next?.target ?? steps[steps.length - 1]?.target ?? 0;
    readout = (
      <>
        <span>Current {fmt(first?.currentValue ?? 0)}/{fmt(target)}</span> <span>Best {fmt(first?.value ?? 0)}/{fmt(target)}</span>
      </>
    );
  } else {
    const value = fmt(Math.floor(first?.value ?? 0));
    readout = next ? (
      <>
        <span>{value}{unit}/{fmt(next.target)}{unit}</span> <span className="achievement-ladder__next">{next.title}</span>
      </>
    ) : (
      <>
        <span>{value}{unit}</span> <span className="achievement-ladder__next">All earned</span>
      </>
    );
  }
  const rail = (
    <div className="achievement-ladder__rail">
      <span className="achievement-ladder__fill" style={{ width: `${ladder.fill * 100}%` }} />
      {steps.map((s, i) => (
        <span
          key={s.id}
          className={`achievement-ladder__step${s.earned ? ' is-earned' : ''}`}
          style={{ left: `${steps.length === 1 ? 100 : (i / (steps.length - 1)) * 100}%` }}
          title={`${s.title} · ${s.goal}`}
        >
          <Emblem achievement={s} size="sm" />
          <span className="achievement-ladder__step-title">{s.title}</span>
        </span>
      ))}
    </div>
  );
  return (
    <section className={`achievement-ladder achievement-ladder--${series}`} aria-label={seriesLabels[series]}>
      <h4 className="achievement-ladder__title">{seriesLabels[series]}</h4>
      <p className="achievement-ladder__readout">{readout}</p>
      {series === 'hours' ? (
        <div className="achievement-ladder__scroll" role="region" tabIndex={0} aria-label="Hour milestones, scroll for later goals">
          {rail}
          <span className="achievement-ladder__scroll-hint" aria-hidden="true">Scroll for later milestones →</span>
        </div>
      ) : (
        rail
      )}
    </section>
  );
}

export function AchievementsDialog(props: { list: readonly Achievement[]; loggedMs: number; earnedAt: EarnedMap; nowMs: number; onClose: () => void }) {
  const { list, loggedMs, earnedAt, nowMs, onClose } = props;
  const titleId = useId();
  const onShelf = shelf(list, earnedAt);
  const next = upNext(list);
  const master = list.find((x) => x.id === 'tarrow-master');
  const others = list.filter((x) => x.id !== 'tarrow-master');
  const hours = loggedMs / 3_600_000;
  return (
    <ModalDialog labelledBy={titleId} onClose={onClose} className="achievements-dialog">
      <header className="achievements-dialog__head">
        <h2 id={titleId} className="achievements-dialog__title">Achievements</h2>
        <ul className="achievements-shelf" aria-label={shelfLabel(list)}>
          {onShelf.map((x) => (
            <li key={x.id} title={x.title}>
              <Emblem achievement={x} size="md" />
            </li>
          ))}
          {onShelf.length > 0 && next.length > 0 && <li className="achievements-shelf__divider" aria-hidden="true" />}
          {next.map((x) => (
            <li key={x.id} className="achievements-shelf__next" title={`${x.title}: ${toGo(x)}`}>
              <Emblem achievement={x} size="md" />
              <span>{toGo(x)}</span>
            </li>
          ))}
        </ul>
        <button type="button" className="achievements-dialog__close" aria-label="Close achievements" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="achievements-dialog__body">
        <p className="achievements-hours">
          <span className="achievements-hours__label">Hours logged</span> <strong className="achievements-hours__figure">{dialogHours(loggedMs)}</strong>
        </p>
        {next.length > 0 && (
          <section className="achievements-section" aria-label="Up next">
            <h3>Up next</h3>
            <ul className="achievements-list">
              {next.map((x) => (
                <li key={x.id} className="achievement-item">
                  <Emblem achievement={x} size="md" />
                  <span className="achievement-item__words">
                    <strong>{x.title}</strong>
                    <span>{x.goal}</span>
                    <Bar ratio={progressRatio(x)} />
                  </span>
                  <span className="achievement-item__status">{toGo(x)}</span>
                </li>
              ))}
            </ul>
          </section>
        )}
        <section className="achievements-section" aria-label="Milestones">
          <h3>Milestones</h3>
          {ladders(list).map((l) => (
            <LadderView key={l.series} ladder={l} />
          ))}
        </section>
        {master && (
          <section className="achievements-section achievements-master" aria-label={groupLabels.master}>
            <p className="achievements-master__eyebrow">The final achievement</p>
            <div className="achievement-item">
              <Emblem achievement={master} size="lg" />
              <span className="achievement-item__words">
                <strong>{master.title}</strong>
                <span>{master.goal}</span>
              </span>
              <span className="achievement-item__status">{master.earned ? earnedText(master, earnedAt, nowMs) : 'Complete both to unlock'}</span>
            </div>
            <dl className="achievements-master__needs">
              <div>
                <dt>Hours in Ableton</dt>
                <dd>
                  {fmt(Math.floor(hours))} / {fmt(masterHours)}h <Bar ratio={hours / masterHours} />
                </dd>
              </div>
              <div>
                <dt>Tarrow achievements</dt>
                <dd>
                  {master.value} / {others.length} <Bar ratio={master.value / others.length} />
                </dd>
              </div>
            </dl>
          </section>
        )}
        {badgeGroups.map((group) => {
          const badges = list.filter((x) => x.group === group && !x.series);
          if (badges.length === 0) return null;
          return (
            <section key={group} className="achievements-section" aria-label={groupLabels[group]}>
              <h3>{groupLabels[group]}</h3>
              <ul className="achievements-list">
                {badges.map((x) => (
                  <li key={x.id} className={`achievement-item${x.earned ? ' is-earned' : ''}`} data-achievement={x.id}>
                    <Emblem achievement={x} size="md" />
                    <span className="achievement-item__words">
                      <strong>{x.title}</strong>
                      <span>{x.goal}</span>
                      {!x.earned && x.target > 1 && <Bar ratio={progressRatio(x)} />}
                    </span>
                    <span className="achievement-item__status">{x.earned ? earnedText(x, earnedAt, nowMs) : progressLine(x)}</span>
                  </li>
                ))}
              </ul>
            </section>
          );
        })}
        <p className="achievements-note">{achievementsNote}</p>
      </div>
    </ModalDialog>
  );
}
