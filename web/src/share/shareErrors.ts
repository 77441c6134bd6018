// One form for every failure of a share or phone call: the commands reject
// with the service error object, and the page's own checks throw the same
// shape with status 0 and code "local".
import { shareTexts as t } from './texts';

export interface ShareError {
  status: number;
  code: string;
  message: string;
}

export function localShareError(message: string): ShareError {
  return { status: 0, code: 'local', message };
}

export function toShareError(value: unknown): ShareError {
  if (value !== null && typeof value === 'object' && 'message' in value && 'code' in value) {
    const v = value as { status?: unknown; code: unknown; message: unknown };
    return { status: typeof v.status === 'number' ? v.status : 0, code: String(v.code), message: String(v.message) };
  }
  if (typeof value === 'string') return localShareError(value);
  return localShareError(t.failedGeneric);
}

export function isShareCancelled(error: ShareError): boolean {
  return error.code === 'cancelled';
}

export function shareSizeError(what: string, bytes: number, limit: number): ShareError {
  return localShareError(t.sizeError(what, Math.ceil(bytes / 1024), limit / 1024));
}
