export interface PipsProps {
  total: number;
  filled: (index: number) => boolean;
  current?: number;
  label: string;
  titles?: string[];
}

export function Pips({ total, filled, current, label, titles }: PipsProps) {
  return (
    <span className="ui-pips" role="img" aria-label={label}>
      {Array.from({ length: total }, (_, i) => {
        const state = i === current ? 'is-current' : filled(i) ? 'is-filled' : 'is-empty';
        return <span key={i} className={`ui-pips__pip ${state}`} title={titles?.[i]} />;
      })}
    </span>
  );
}
