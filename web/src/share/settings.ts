// Addresses the share flow names but never calls: the service's origin, which
// the placeholder media address of the size check imitates, and the phone web
// app that the typed pairing code is entered at. Both are build settings.
import { websiteBase } from '../shared/help';

const env = import.meta.env as Record<string, string | undefined> | undefined;

export const shareServiceOrigin: string = env?.VITE_TARROW_SHARE_ORIGIN ?? 'https://share.tarrow.studio';

export const phoneAppAddress: string = env?.VITE_TARROW_PHONE_APP ?? `${websiteBase}/phone`;

// The host a typed code is entered at: that of the pairing address the
// service answered (its own phone app), else the setting's.
export function phoneAppHost(pairUrl?: string | null): string {
  for (const address of [pairUrl, phoneAppAddress]) {
    if (!address) continue;
    try {
      const host = new URL(address).host;
      if (host) return host;
    } catch {
      // not an address; try the next
    }
  }
  return phoneAppAddress;
}
