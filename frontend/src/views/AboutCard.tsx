// The About card that the About dialog and the Settings screen share, and the About dialog.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '../components/Icon';
import { useDialogFocus } from '../components/dialogFocus';
import { useModalDismiss } from '../components/surfaces';
import { buildSettings } from '../config';
import * as api from '../lib/api';
import './settings.css';

// The version to show: the core's answer when it has one, else the built-in version.
export async function askAppVersion(): Promise<string> {
  try {
    const answer = await api.getAppVersion();
    if (typeof answer === 'string' && answer.trim()) return answer;
  } catch {
    // Falls back below.
  }
  return buildSettings.appVersion || 'unknown';
}

export function AboutCard({ version }: { version: string }) {
  return (
    <div className="vl-about-card">
      <Icon name="varnelithMarkWhite" size={48} />
      <div className="vl-about-name">Varnelith</div>
      <div className="vl-about-version">Version {version || '—'}</div>
      <p className="vl-about-tagline">
        Prepare your documents, communications, and knowledge so AI can augment your work with precision.
      </p>
      <div className="vl-about-footer">
        <span>Context packs for AI tools</span>
        <span>© Varnelith</span>
      </div>
    </div>
  );
}

export function AboutModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [version, setVersion] = useState(buildSettings.appVersion);
  useEffect(() => {
    if (!isOpen) return;
    let live = true;
    setVersion(buildSettings.appVersion);
    void askAppVersion().then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, [isOpen]);
  useModalDismiss(isOpen, onClose);
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onClose, isOpen);
  if (!isOpen) return null;
  return (
    <div className="vl-about-backdrop" onClick={onClose}>
      <div ref={panel} role="dialog" aria-modal="true" aria-label="About Varnelith" onClick={(e) => e.stopPropagation()}>
        <AboutCard version={version} />
      </div>
    </div>
  );
}
