// The theme and summaries settings as shown: a change shows at once and is saved to the settings
// file; a failed save reports itself and the stored value shows again.
import { useState } from 'react';
import { failureText } from '../../lib/invoke';
import { useSettingsStore } from '../../stores/settingsStore';
import { useUiStore } from '../../stores/uiStore';

type Shown = { theme?: string; summaries?: boolean };

export function useSettingsDraft() {
  const stored = useSettingsStore((s) => s.settings);
  const [pending, setPending] = useState<Shown>({});
  const theme = pending.theme ?? stored?.theme ?? 'system';
  const summaries = pending.summaries ?? stored?.process_summary_for_each_document ?? false;

  const save = async (
    changes: { theme?: string; process_summary_for_each_document?: boolean; use_local_ai_automatically?: boolean },
    shown: Shown,
  ) => {
    setPending((p) => ({ ...p, ...shown }));
    try {
      await useSettingsStore.getState().saveSettings(changes);
    } catch (failure) {
      useUiStore.getState().setError({ title: 'Settings could not be saved', message: failureText(failure) });
    } finally {
      setPending((p) => {
        const next = { ...p };
        for (const key of Object.keys(shown) as (keyof Shown)[]) delete next[key];
        return next;
      });
    }
  };
  return { theme, summaries, save };
}
