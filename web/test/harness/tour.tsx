// The guided tour over a page of stand-in targets, for the browser tests:
// the surface and the connected songs are set from the test, the targets sit
// where a test needs them, and each finish is recorded.
import '../../src/styles/main.css';
import { useEffect, useState, type CSSProperties } from 'react';
import { createRoot } from 'react-dom/client';
import { GuidedTour } from '../../src/tour/GuidedTour';
import type { TourOutcome } from '../../src/tour/steps';
import { surfaceByDigit, type SurfaceId } from '../../src/navigation/surfaces';

type Spot = CSSProperties | null;

interface Controls {
  setSurface(surface: SurfaceId): void;
  setSongs(songs: number | null): void;
  place(name: string, spot: Spot): void;
  restart(): void;
  outcomes: TourOutcome[];
}

declare global {
  interface Window {
    __tour: Controls;
  }
}

const outcomes: TourOutcome[] = [];

const startSpots: Record<string, Spot> = {
  status: { left: 10, top: 300, width: 180, height: 36 },
  folder: { left: 600, top: 744, width: 160, height: 40 },
  explorer: { left: 120, top: 120, width: 1000, height: 200 },
};

function at(spot: Spot): CSSProperties {
  return { position: 'fixed', margin: 0, ...spot };
}

function TourHarness() {
  const [surface, setSurface] = useState<SurfaceId>('projects');
  const [songs, setSongs] = useState<number | null>(null);
  const [running, setRunning] = useState(true);
  const [run, setRun] = useState(0);
  const [spots, setSpots] = useState<Record<string, Spot>>(startSpots);
  const [reader, setReader] = useState(false);
  const [preview, setPreview] = useState(false);

  useEffect(() => {
    window.__tour = {
      setSurface,
      setSongs,
      place: (name, spot) => setSpots((s) => ({ ...s, [name]: spot })),
      restart: () => {
        setSurface('projects');
        setSongs(null);
        setReader(false);
        setPreview(false);
        setRun((r) => r + 1);
        setRunning(true);
      },
      outcomes,
    };
  }, []);

  return (
    <main>
      <nav className="tarrow-sidebar" style={{ position: 'fixed', left: 0, top: 0, width: 200, height: 280 }}>
        <ul className="tarrow-sidebar__nav">
          {[2, 3, 4, 5, 6, 7].map((digit) => {
            const s = surfaceByDigit(digit)!;
            return (
              <li key={digit}>
                <button type="button" aria-keyshortcuts={`Alt+${digit}`} onClick={() => setSurface(s.id)}>
                  {s.label}
                </button>
              </li>
            );
          })}
        </ul>
      </nav>
      {spots.status && (
        <div className="tarrow-sidebar__status" style={at(spots.status)}>
          Listening
        </div>
      )}
      {spots.folder && (
        <button type="button" style={at(spots.folder)}>
          {'  Connect Folder '}
        </button>
      )}
      {spots.explorer && <section className="project-explorer" style={at(spots.explorer)} />}
      {surface === 'timeline' && (
        <div aria-label="Versions in this project" style={at({ left: 400, top: 60, width: 300, height: 200 })}>
          <button type="button" onClick={() => setReader(true)}>
            Explore this version&apos;s changelog
          </button>
        </div>
      )}
      {reader && (
        <div className="vt-reader-screen">
          <div className="vt-log-reader" style={at({ left: 400, top: 300, width: 300, height: 120 })} />
        </div>
      )}
      {surface === 'organizer' && (
        <div aria-label="Release" style={at({ left: 400, top: 60, width: 300, height: 120 })}>
          <button type="button" onClick={() => setPreview(true)}>
            Preview release
          </button>
          {preview && (
            <div aria-label="Release preview">
              <button type="button">Export preview</button>
            </div>
          )}
        </div>
      )}
      <p data-testid="surface">{surface}</p>
      {running && (
        <GuidedTour
          key={run}
          surface={surface}
          connectedSongs={songs}
          onFinish={(outcome) => {
            outcomes.push(outcome);
            setRunning(false);
          }}
        />
      )}
    </main>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(<TourHarness />);
