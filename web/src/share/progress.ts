import type { ShareProgress } from './records';
import { shareTexts as t } from './texts';

export function shareProgressText(progress: ShareProgress | null | undefined): string {
  if (!progress) return t.starting;
  const { stage, done, total } = progress;
  if (stage === 'preparing') return t.preparing(Math.min(done + 1, total), total);
  if (total === 0 || done >= total) return t.publishing;
  return t.uploading(done + 1, total);
}
