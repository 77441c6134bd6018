// The frame: sidebar beside the content, which holds the notice slot and the
// surface stage.
import { useState, type ReactNode } from 'react';
import type { ConnectionStatus, SavedSession } from '../records';
import { LibraryNotice } from '../capture/LibraryNotice';
import { Sidebar } from './Sidebar';
import { SurfaceStage, type SurfaceStageProps } from './SurfaceStage';
import type { Surface, SurfaceId } from '../navigation/surfaces';

export interface StudioFrameProps extends SurfaceStageProps {
  surface: SurfaceId;
  notice: ReactNode;
  connection: ConnectionStatus;
  activeCapture: SavedSession | undefined;
  onChoose: (surface: Surface) => void;
  onReturnToStartup: () => void;
  onOpenSettings: () => void;
  onReportProblem: () => void;
  // The achievements button, when achievements show.
  achievements?: ReactNode;
}

export function StudioFrame(props: StudioFrameProps) {
  const [collapsed, setCollapsed] = useState(false);
  const [peeked, setPeeked] = useState(false);
  const frameClasses = ['tarrow-frame', collapsed ? 'tarrow-frame--sidebar-collapsed' : '', collapsed && peeked ? 'is-sidebar-peeked' : ''];
  return (
    <div className={`tarrow-app tarrow-app--${props.surface}`}>
      <div className="ecosystem-background" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
      <div className={frameClasses.filter(Boolean).join(' ')}>
      <Sidebar
        surface={props.surface}
        onChoose={props.onChoose}
        onReturnToStartup={props.onReturnToStartup}
        onOpenSettings={props.onOpenSettings}
        onReportProblem={props.onReportProblem}
        connection={props.connection}
        activeCapture={props.activeCapture}
        collapsed={collapsed}
        onToggleCollapsed={() => setCollapsed((c) => !c)}
        onPeekChange={setPeeked}
        achievements={props.achievements}
      />
      <main className="tarrow-frame__content">
        <div className="tarrow-frame__notice">
          <LibraryNotice />
          {props.notice}
        </div>
        <SurfaceStage surface={props.surface} rebuildKey={props.rebuildKey} renderMain={props.renderMain} lazyProps={props.lazyProps} />
      </main>
      </div>
    </div>
  );
}
