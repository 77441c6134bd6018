// Loaded on first use: whether desktop notifications may be sent.
import { invokeCommand, isDesktopShell } from './bridge';

export async function isNotificationPermissionGranted(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  const answer = await invokeCommand<unknown>('plugin:notification|is_permission_granted');
  return answer === true;
}

// The webview's own permission when it has decided, else the shell's answer,
// else a request whose only accepted answer is "granted".
export async function ensureNotificationPermission(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  const webview = typeof Notification !== 'undefined' ? Notification : undefined;
  if (webview && webview.permission === 'granted') return true;
  if (!webview || webview.permission === 'default') {
    try {
      if (await isNotificationPermissionGranted()) return true;
    } catch {
      // fall through to asking
    }
  }
  if (!webview || webview.permission === 'denied') return false;
  try {
    return (await webview.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}
