// What a version's saved file held for its instruments, set against its
// parent's file: read from the two files, not from captured events.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/bridge';
import { comparePresets, presetRelationText, presetSource, type ComparedPreset, type SetPresets } from '../history/presetModel';

const count = (n: number) => `${n.toLocaleString('en-US')} instrument ${n === 1 ? 'preset' : 'presets'} at last save`;

export interface PresetsSectionProps {
  path: string | null;
  parentPath: string | null;
  parentName: string | null;
}

export function PresetsSection({ path, parentPath, parentName }: PresetsSectionProps) {
  const [compared, setCompared] = useState<ComparedPreset[]>([]);
  useEffect(() => {
    setCompared([]);
    if (!path) return;
    let gone = false;
    const paths = parentPath && parentPath !== path ? [path, parentPath] : [path];
    invokeCommand<SetPresets[]>('get_als_presets', { paths })
      .then((entries) => {
        if (gone) return;
        const of = (p: string | null) => (p ? entries.find((e) => e.path === p) ?? null : null);
        setCompared(comparePresets(of(path), parentPath && parentPath !== path ? of(parentPath) : null));
      })
      // The section is extra to the record: a file that can't be read just shows none.
      .catch(() => !gone && setCompared([]));
    return () => {
      gone = true;
    };
  }, [path, parentPath]);

  if (compared.length === 0) return null;
  return (
    <details className="changelog-presets" open>
      <summary>{count(compared.length)}</summary>
      <h3>Sound at last save</h3>
      <p className="changelog-note">Read from this saved file. Loads between saves are not available.</p>
      <ul className="changelog-presets__list">
        {compared.map((c, i) => (
          <li key={i} className={`changelog-presets__row is-${c.relation}`}>
            <span className="changelog-presets__track">{c.preset.track_name || 'Track unavailable'}</span>
            <strong>{c.preset.preset_name}</strong>
            <span className="changelog-presets__source">{presetSource(c.preset)}</span>
            <span className="changelog-presets__relation">{presetRelationText(c, parentName)}</span>
          </li>
        ))}
      </ul>
    </details>
  );
}
