// What a screen shows about something that went wrong.
export interface Failure {
  title: string;
  cause?: string;
  recovery?: string;
  detail?: string;
  code?: string;
}

// A plain text passed where a Failure is expected is a Failure with only a title.
export type FailureLike = Failure | string;

export function asFailure(value: FailureLike): Failure {
  return typeof value === 'string' ? { title: value } : value;
}
