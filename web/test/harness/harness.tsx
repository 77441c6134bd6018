// A page of the shared components wired to the real bridge, for the browser
// tests: a failing command's notice, the boundary's restart, nested dialogs,
// a failing confirmation and a header put away for good.
import '../../src/styles/main.css';
import { useState, useSyncExternalStore } from 'react';
import { createRoot } from 'react-dom/client';
import { invokeCommand } from '../../src/bridge/bridge';
import { describeFailure } from '../../src/errors/errorWords';
import { ErrorContext } from '../../src/errors/ErrorContext';
import { ErrorNotice } from '../../src/errors/ErrorNotice';
import type { Failure } from '../../src/errors/failure';
import { problemLog } from '../../src/errors/problemLog';
import { ScreenErrorBoundary } from '../../src/errors/ScreenErrorBoundary';
import { Button } from '../../src/shared/Button';
import { ConfirmDialog } from '../../src/errors/ConfirmDialog';
import { ModalDialog } from '../../src/shared/ModalDialog';
import { SurfaceHeader } from '../../src/navigation/SurfaceHeader';

problemLog.restore();

function Problems() {
  const list = useSyncExternalStore((l) => problemLog.subscribe(l), () => problemLog.list());
  return (
    <ul data-testid="problems">
      {list.map((p) => (
        <li key={p.id} data-scope={p.scope}>{p.message}</li>
      ))}
    </ul>
  );
}

function CommandFailure() {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [reported, setReported] = useState<string | null>(null);
  const rename = async () => {
    try {
      await invokeCommand('rename_project', { projectId: 'p1', displayName: 'Night Drive' });
      setFailure(null);
    } catch (error) {
      setFailure(describeFailure("Couldn't rename the project", error));
    }
  };
  return (
    <ErrorContext.Provider value={{ scope: 'Projects', openReport: (id) => setReported(id ?? '') }}>
      <section aria-label="Command failure">
        <Button onClick={rename}>Rename project</Button>
        {failure && <ErrorNotice failure={failure} onDismiss={() => setFailure(null)} />}
        {reported !== null && <p data-testid="reported">{reported}</p>}
      </section>
    </ErrorContext.Provider>
  );
}

function Breaker() {
  const [broken, setBroken] = useState(false);
  if (broken) throw new Error('The harness broke on purpose.');
  return <Button onClick={() => setBroken(true)}>Break the page</Button>;
}

function NestedDialogs() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <div className="tarrow-app" aria-hidden="false" data-testid="background">
        <Button onClick={() => setOuter(true)}>Open outer dialog</Button>
      </div>
      {outer && (
        <ModalDialog ariaLabel="Outer dialog" onClose={() => setOuter(false)}>
          <Button onClick={() => setInner(true)}>Open inner dialog</Button>
          <Button onClick={() => setOuter(false)}>Close outer</Button>
        </ModalDialog>
      )}
      {inner && (
        <ModalDialog ariaLabel="Inner dialog" onClose={() => setInner(false)}>
          <Button onClick={() => setInner(false)}>Close inner</Button>
          <Button>Second inner button</Button>
        </ModalDialog>
      )}
    </>
  );
}

function FailingConfirmation() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button onClick={() => setOpen(true)}>Delete song…</Button>
      {open && (
        <ConfirmDialog
          title="Delete this song?"
          removes={['Its captures']}
          keeps={['Your Ableton sets']}
          irreversible
          confirmLabel="Delete Song"
          onConfirm={() => invokeCommand('delete_saved_session', { sessionId: 's1' })}
          onCancel={() => setOpen(false)}
        />
      )}
    </>
  );
}

function Harness() {
  return (
    <main>
      <SurfaceHeader
        eyebrow="Harness eyebrow"
        title="Harness header"
        context="Harness context"
        dismissKey="harness"
        actions={<Button>Header action</Button>}
      />
      <SurfaceHeader eyebrow="Quiet eyebrow" title="Quiet header" context="Quiet context" dismissKey="harness-quiet" />
      <CommandFailure />
      <NestedDialogs />
      <FailingConfirmation />
      <Breaker />
      <Problems />
    </main>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <ScreenErrorBoundary>
    <Harness />
  </ScreenErrorBoundary>,
);
