// The stage that holds the current surface. Every surface but the Organizer
// is built anew on each visit; the Organizer is kept once visited, hidden
// while another surface shows, so a mix keeps playing.
import { Suspense, useEffect, useState, type ReactNode } from 'react';
import { Spinner } from '../shared/Spinner';
import { lazyScreens } from './lazyScreens';
import { surfaceById, type LazySurfaceId, type SurfaceId } from '../navigation/surfaces';

export const arrivingMs = 760;

function Loading({ text }: { text: string }) {
  return (
    <div role="status" className="surface-loading">
      <Spinner />
      <span>{text}</span>
    </div>
  );
}

function isLazy(id: SurfaceId): id is LazySurfaceId {
  return id in lazyScreens;
}

export interface SurfaceStageProps {
  surface: SurfaceId;
  // Most Used and the Organizer are built anew when this changes (the tour
  // starts or ends), so each runs on the data of its moment.
  rebuildKey?: string;
  renderMain: (id: 'projects' | 'timeline' | 'recap') => ReactNode;
  lazyProps: (id: LazySurfaceId) => Record<string, unknown>;
}

function Stage({ id, hidden, arriving, onSettle, children }: {
  id: SurfaceId;
  hidden?: boolean;
  arriving: boolean;
  onSettle: () => void;
  children: ReactNode;
}) {
  const classes = ['tarrow-surface-stage', `tarrow-surface-stage--${id}`, arriving && !hidden ? 'is-arriving' : ''];
  return (
    <div
      className={classes.filter(Boolean).join(' ')}
      data-surface={id}
      hidden={hidden}
      style={hidden ? { display: 'none' } : undefined}
      onClickCapture={onSettle}
      onKeyDownCapture={onSettle}
    >
      <div className="home-surface">{children}</div>
    </div>
  );
}

export function SurfaceStage({ surface, rebuildKey = '', renderMain, lazyProps }: SurfaceStageProps) {
  const [organizerVisited, setOrganizerVisited] = useState(surface === 'organizer');
  const [arriving, setArriving] = useState(true);

  useEffect(() => {
    if (surface === 'organizer') setOrganizerVisited(true);
    setArriving(true);
    const timer = setTimeout(() => setArriving(false), arrivingMs);
    return () => clearTimeout(timer);
  }, [surface]);

  const settle = () => setArriving(false);

  const body = (id: SurfaceId): ReactNode => {
    if (!isLazy(id)) return renderMain(id);
    const Screen = lazyScreens[id];
    return (
      <Suspense fallback={<Loading text={surfaceById(id).loadingText ?? ''} />}>
        <Screen {...lazyProps(id)} />
      </Suspense>
    );
  };

  return (
    <>
      {surface !== 'organizer' && (
        <Stage key={surface === 'signature' ? `signature:${rebuildKey}` : surface} id={surface} arriving={arriving} onSettle={settle}>
          {body(surface)}
        </Stage>
      )}
      {organizerVisited && (
        <Stage key={`organizer:${rebuildKey}`} id="organizer" hidden={surface !== 'organizer'} arriving={arriving} onSettle={settle}>
          {body('organizer')}
        </Stage>
      )}
    </>
  );
}
