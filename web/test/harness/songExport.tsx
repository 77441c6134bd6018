// The song export dialog on a page of its own, opened from an Export tile as
// the Projects view offers it, over the test shell's real transport. The set
// comes from the address (?set=...), so one page serves every case.
import '../../src/styles/main.css';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ScreenErrorBoundary } from '../../src/errors/ScreenErrorBoundary';
import { Button } from '../../src/shared/Button';
import { SongExportDialog } from '../../src/songExport/SongExportDialog';
import { songExportTexts } from '../../src/songExport/texts';

const setPath = new URLSearchParams(location.search).get('set') ?? '/Music/Song Project/Song.als';
const fileName = setPath.split(/[\\/]/).pop() ?? setPath;

function Harness() {
  const [open, setOpen] = useState(false);
  const [notice, setNotice] = useState('');
  return (
    <main className="tarrow-app">
      <Button aria-label={songExportTexts.exportTile(fileName)} onClick={() => setOpen(true)}>
        Export
      </Button>
      <p data-testid="notice">{notice}</p>
      {open && <SongExportDialog setPath={setPath} onClose={() => setOpen(false)} onExported={setNotice} />}
    </main>
  );
}

createRoot(document.getElementById('root') as HTMLElement).render(
  <ScreenErrorBoundary>
    <Harness />
  </ScreenErrorBoundary>,
);
