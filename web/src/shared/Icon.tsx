// The surface icons, drawn by role.
const paths: Record<string, string> = {
  projects: 'M3 7h6l2 2h10v10H3z',
  timeline: 'M6 4v16M6 12c6 0 8-4 12-6M18 4v4',
  report: 'M6 3h9l4 4v14H6zM15 3v4h4M9 12h7M9 16h7',
  signature: 'M5 12a7 7 0 0 1 14 0M8 13a4 4 0 0 1 8 0v2M12 13v6',
  organizer: 'M4 4h16v16H4zM8 8h8v8H8zM12 11a1 1 0 1 0 0 2',
  planner: 'M4 6h16v14H4zM4 10h16M8 3v5M16 3v5',
  notes: 'M6 3h12v18H6zM9 3v18M12 8h4M12 12h4M12 16h4',
  keybpm: 'M9 3h6l3 18H6zM12 16l5-9',
  calculator: 'M6 3h12v18H6zM8 5h8v4H8zM8 12h2M11 12h2M14 12h2M8 16h2M11 16h2M14 16h2',
  settings: 'M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1',
  warning: 'M12 3 2 21h20zM12 10v5M12 18v.5',
  collapse: 'M15 6l-6 6 6 6',
  expand: 'M9 6l6 6-6 6',
  chevronLeft: 'M15 6l-6 6 6 6',
};

export function Icon({ name }: { name: string }) {
  return (
    <svg className={`tarrow-icon tarrow-icon--${name}`} width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={paths[name] ?? ''} fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
