// The arrow, Home and End keys of a group whose selection follows the focus.
// Vertical groups (the settings tabs) answer only Up and Down; the
// appearance pickers answer every arrow.
export function listKeyTarget(
  key: string,
  index: number,
  count: number,
  axes: 'vertical' | 'both',
): number | undefined {
  const both = axes === 'both';
  switch (key) {
    case 'ArrowRight':
      return both ? (index + 1) % count : undefined;
    case 'ArrowLeft':
      return both ? (index - 1 + count) % count : undefined;
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowUp':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return undefined;
  }
}

// The keys of both appearance pickers.
export const radioKeyTarget = (key: string, index: number, count: number) => listKeyTarget(key, index, count, 'both');
