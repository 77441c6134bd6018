// Help topics on the product website.
export type HelpTopic = 'setup' | 'timeline' | 'report' | 'projects' | 'signature' | 'organizer' | 'planner' | 'notes';

export const helpTopics: Record<HelpTopic, { label: string; slug: string }> = {
  setup: { label: 'Connecting Tarrow to Ableton', slug: '01-install-and-connect' },
  timeline: { label: 'Changelog', slug: '02-read-the-timeline' },
  report: { label: 'Report', slug: '03-use-the-report' },
  projects: { label: 'Projects', slug: '04-projects' },
  signature: { label: 'Most Used', slug: '05-signature' },
  organizer: { label: 'Organizer', slug: '06-organizer' },
  planner: { label: 'Planner', slug: '07-planner' },
  notes: { label: 'Notes', slug: '08-notes' },
};

// The website's base address is a build setting (VITE_TARROW_WEBSITE).
export const websiteBase: string = (import.meta.env?.VITE_TARROW_WEBSITE as string | undefined) ?? 'https://tarrow.studio';

export function helpAddress(topic: HelpTopic, base: string = websiteBase): string {
  return `${base.replace(/\/+$/, '')}/tutorials/${helpTopics[topic].slug}/`;
}
