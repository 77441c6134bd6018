import './CalculatorScreen.css';
import { ScreenPlaceholder } from '../ScreenPlaceholder';

export default function CalculatorScreen() {
  return <ScreenPlaceholder screen="calculator" className="calculator-screen" />;
}
