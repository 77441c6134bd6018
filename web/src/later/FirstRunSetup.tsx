import type { ConnectionStatus } from '../records';

export interface FirstRunSetupProps {
  checking: boolean;
  connection: ConnectionStatus;
  producerName: string;
  onProducerNameChange: (name: string) => void;
  onComplete: () => Promise<boolean>;
}

export function FirstRunSetup({ checking }: FirstRunSetupProps) {
  return <main className="first-run-setup" data-checking={checking ? 'true' : 'false'} />;
}
