import { createContext, useContext } from 'react';

export interface ErrorContextValue {
  scope: string;
  openReport: (problemId?: string) => void;
}

export const ErrorContext = createContext<ErrorContextValue | null>(null);

export function useErrorContext(): ErrorContextValue | null {
  return useContext(ErrorContext);
}
