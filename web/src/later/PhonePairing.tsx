// Stand-in for the phone pairing view: it keeps the inputs the settings hand
// it (whether to ask for a fresh code) and draws only an empty region.
export interface PhonePairingProps {
  requestCode: boolean;
}

export function PhonePairing({ requestCode }: PhonePairingProps) {
  return <div className="connect-phone__pairing" data-request-code={requestCode ? 'true' : 'false'} />;
}
