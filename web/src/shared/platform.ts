// Mac or not: every platform-dependent word of the page follows this one test.
interface NavigatorLike {
  userAgentData?: { platform?: string };
  platform?: string;
  userAgent?: string;
}

export function isMacPlatform(nav: NavigatorLike | undefined = globalThis.navigator as NavigatorLike | undefined): boolean {
  if (!nav) return false;
  const platform = nav.userAgentData?.platform || nav.platform || '';
  if (platform.toLowerCase().includes('mac')) return true;
  const agent = nav.userAgent ?? '';
  return agent.includes('Macintosh') || agent.includes('Mac OS X');
}
