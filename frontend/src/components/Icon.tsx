import { iconFiles, resolveIconFile, type IconName } from './icons';

export interface IconProps {
  name: IconName;
  variant?: string;
  size?: number | string;
  className?: string;
  ariaLabel?: string;
}

const sized = (markup: string) =>
  markup
    .replace(/ width="[^"]*"/, ' width="100%"')
    .replace(/ height="[^"]*"/, ' height="100%"')
    .replace('<svg ', '<svg style="display:block;vertical-align:middle" ');

export function Icon({ name, variant, size = 24, className, ariaLabel }: IconProps) {
  const file = resolveIconFile(name, variant);
  if (!file) return null;
  const px = typeof size === 'number' ? `${size}px` : size;
  const labelled = !!ariaLabel;
  return (
    <span
      className={['vl-icon', className].filter(Boolean).join(' ')}
      style={{ display: 'inline-block', width: px, height: px }}
      data-icon={file}
      role={labelled ? 'img' : undefined}
      aria-label={labelled ? ariaLabel : undefined}
      aria-hidden={labelled ? undefined : true}
      // The markup is the program's own icon set, never outside text.
      dangerouslySetInnerHTML={{ __html: sized(iconFiles[file]) }}
    />
  );
}
