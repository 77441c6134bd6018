// Every button of the Projects view that changes something runs through one
// wrapper: a busy label while it works, a failure notice named after it.
import { useCallback, useRef, useState } from 'react';
import { describeFailure } from '../errors/errorWords';
import type { Failure } from '../errors/failure';

export const failureTitleOf = (busyLabel: string) => `${busyLabel.replace(/(\.\.\.|…)$/, '')} failed`;

export interface ActionRunner {
  busy: string | null;
  failure: Failure | null;
  message: string | null;
  setFailure(f: Failure | null): void;
  setMessage(m: string | null): void;
  run(label: string, work: () => Promise<string | null | void>, failure?: (error: unknown) => Failure): Promise<void>;
}

export function useAction(): ActionRunner {
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const running = useRef(false);

  const run = useCallback(async (label: string, work: () => Promise<string | null | void>, toFailure?: (error: unknown) => Failure) => {
    if (running.current) return;
    running.current = true;
    setBusy(label);
    setFailure(null);
    setMessage(null);
    try {
      const said = await work();
      if (said) setMessage(said);
    } catch (error) {
      setFailure(toFailure ? toFailure(error) : describeFailure(failureTitleOf(label), error));
    } finally {
      running.current = false;
      setBusy(null);
    }
  }, []);

  return { busy, failure, message, setFailure, setMessage, run };
}
