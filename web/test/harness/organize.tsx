// The organize dialog and the Projects-screen notices on a page of their own,
// over the test shell's real transport. The folder and the mode come from the
// address (?folder=...&split=1), so one page serves every case.
import '../../src/styles/main.css';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ScreenErrorBoundary } from '../../src/errors/ScreenErrorBoundary';
import { Button } from '../../src/shared/Button';
import { OrganizeDialog } from '../../src/organize/OrganizeDialog';
import { OrganizeNotices } from '../../src/organize/OrganizeNotices';
import { organizeApi } from '../../src/organize/organizeApi';

const params = new URLSearchParams(location.search);
const folder = params.get('folder') ?? '/Music/Loose';
const split = params.get('split') === '1';
const onlySets = params.getAll('only');
const projectId = params.get('project') ?? undefined;

function Harness() {
  const [open, setOpen] = useState(false);
  const [closed, setClosed] = useState('');
  const [reloads, setReloads] = useState(0);
  return (
    <main className="tarrow-app">
      <OrganizeNotices
        api={organizeApi}
        refreshKey={String(reloads)}
        onReload={async () => setReloads((n) => n + 1)}
      />
      <Button onClick={() => setOpen(true)}>Split</Button>
      <p data-testid="closed">{closed}</p>
      <p data-testid="reloads">{reloads}</p>
      {open && (
        <OrganizeDialog
          request={{ folder, onlySets, folderIsProject: split, projectId }}
          onClose={(changed) => {
            setOpen(false);
            setClosed(changed ? 'changed' : 'unchanged');
          }}
        />
      )}
    </main>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <ScreenErrorBoundary>
    <Harness />
  </ScreenErrorBoundary>,
);
