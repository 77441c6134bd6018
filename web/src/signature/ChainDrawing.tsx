// A device chain drawn device by device with arrows. A small single-branch
// rack is drawn opened while the whole chain stays small; every other rack
// is a closed button with its size that opens on click.
import { Fragment, useState } from 'react';
import { fillPlaceholders as fill } from '../i18n/languages';
import { deviceIcon } from './classify';
import { DeviceGlyph } from './DeviceGlyph';
import { deviceCount, isSmallRack, type Device } from './signatureModel';
import { plural } from './signatureTexts';

export const openedChainDevices = 16;

function nestedRacks(rack: Device): number {
  let n = 0;
  const stack = rack.branches.flat();
  while (stack.length > 0) {
    const d = stack.pop()!;
    if (d.branches.length > 0) {
      n += 1;
      stack.push(...d.branches.flat());
    }
  }
  return n;
}

export function rackSize(rack: Device): string {
  const n = deviceCount([rack]);
  const racks = nestedRacks(rack);
  const devices = `${n} ${plural(n, 'device')}`;
  if (rack.branches.length > 1 && racks === 0) return `${devices} in parallel`;
  return racks > 0 ? fill('{devices} in {racks} racks', { devices, racks: racks + 1 }) : devices;
}

const opensInline = (d: Device, chainSmall: boolean) => chainSmall && isSmallRack(d) && d.branches.length === 1;

export function spokenChain(devices: readonly Device[], chainSmall = deviceCount(devices) <= openedChainDevices): string {
  return devices
    .map((d) =>
      opensInline(d, chainSmall) ? `${d.name} containing ${d.branches.map((b) => spokenChain(b, chainSmall)).join('; alongside ')}` : d.name,
    )
    .join(', then ');
}

function Links({ devices, chainSmall }: { devices: readonly Device[]; chainSmall: boolean }) {
  return (
    <>
      {devices.map((d, i) => (
        <Fragment key={i}>
          {i > 0 && <span className="signature-chain__arrow" aria-hidden="true">→</span>}
          <Link device={d} chainSmall={chainSmall} />
        </Fragment>
      ))}
    </>
  );
}

function Link({ device, chainSmall }: { device: Device; chainSmall: boolean }) {
  const [open, setOpen] = useState(false);
  if (device.branches.length === 0) {
    return (
      <span className="signature-chain__device">
        <DeviceGlyph icon={deviceIcon(device.name, device.kind)} />
        {device.name}
      </span>
    );
  }
  if (opensInline(device, chainSmall)) {
    return (
      <span className="signature-chain__rack is-open">
        <span className="signature-chain__rack-name">{device.name}</span>
        <Links devices={device.branches[0]} chainSmall={chainSmall} />
      </span>
    );
  }
  return (
    <span className={`signature-chain__rack${open ? ' is-open' : ''}`}>
      <button type="button" className="signature-chain__rack-button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <DeviceGlyph icon="rack" />
        {device.name} <span className="signature-chain__rack-size">{rackSize(device)}</span>
      </button>
      {open && (
        <span className="signature-chain__branches">
          {device.branches.map((b, i) => (
            <span key={i} className="signature-chain__branch">
              <Links devices={b} chainSmall={chainSmall} />
            </span>
          ))}
        </span>
      )}
    </span>
  );
}

export function ChainDrawing({ devices }: { devices: readonly Device[] }) {
  const chainSmall = deviceCount(devices) <= openedChainDevices;
  return (
    <span className="signature-chain" role="group" aria-label={spokenChain(devices, chainSmall)}>
      <Links devices={devices} chainSmall={chainSmall} />
    </span>
  );
}
