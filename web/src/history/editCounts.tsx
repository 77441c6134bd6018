// The edit counts of sittings come from the change history, which counts them
// in the background. Until that counter is part of the page every count is
// unknown, which the screens show as still counting.
import { createContext, useContext, type ReactNode } from 'react';
import type { SavedSession } from '../records';

export interface EditCounts {
  // The edit count of a set of captures, or undefined while any is uncounted.
  countOf(captureIds: readonly string[]): number | undefined;
}

const unknownCounts: EditCounts = { countOf: () => undefined };
const EditCountContext = createContext<EditCounts>(unknownCounts);

export function EditCountProvider({ children }: { sessions: readonly SavedSession[]; children: ReactNode }) {
  return <EditCountContext.Provider value={unknownCounts}>{children}</EditCountContext.Provider>;
}

export function useEditCounts(): EditCounts {
  return useContext(EditCountContext);
}
