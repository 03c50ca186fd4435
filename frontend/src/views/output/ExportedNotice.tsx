// Where the export went: the folder, and a way to open it in the file manager. When the file
// manager cannot be opened, the notice stays and the path is there to be copied.
import { Button } from '../../components/controls';
import type { ExportedPack } from '../../flows/useContextDownload';

export function ExportedNotice({ exported, onShow }: { exported: ExportedPack; onShow: () => void }) {
  return (
    <section className="vl-exported" role="status" aria-label="Export finished">
      <p className="vl-exported-title">Context exported</p>
      <p className="vl-small vl-muted">{exported.revealFailed ? 'The file manager could not be opened. Your files are in:' : 'Your files are in:'}</p>
      <p className="vl-exported-path vl-small" title={exported.exportDir}>
        {exported.exportDir}
      </p>
      <Button variant="secondary" size="sm" onClick={onShow}>
        Show in folder
      </Button>
    </section>
  );
}
