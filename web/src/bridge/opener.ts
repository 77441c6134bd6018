// Loaded on first use: opening an address in the system browser and showing a
// file in its folder.
import { invokeCommand, isDesktopShell } from './bridge';

export async function openUrlInShell(url: string): Promise<void> {
  if (!isDesktopShell()) {
    // In a plain browser the address opens in a new tab that cannot reach back.
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  await invokeCommand('plugin:opener|open_url', { url });
}

export async function revealInShell(paths: string | string[]): Promise<void> {
  const list = Array.isArray(paths) ? paths : [paths];
  await invokeCommand('plugin:opener|reveal_item_in_dir', { paths: list });
}
